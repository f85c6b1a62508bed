// The update check: the page reads the maker's releases feed itself and hands download, signature check, staging
// and the swap to the back end. The About page's state lives here while the page is shown.
import { create } from 'zustand';
import { getSetting, setSetting } from '../db/settings';
import {
  AUTO_CHECK_KEY,
  CURRENT_VERSION,
  autoCheckEnabled,
  availableToastText,
  stagingToastText,
  updateFromFeed,
  type UpdateInfo,
} from '../domain/update';
import { errorText } from '../domain/errorText';
import * as appInfo from '../host/app';
import * as opener from '../host/opener';
import * as os from '../host/os';
import { ipcClient } from '../ipc/ipcClient';
import type { StageProgress, UpdaterStatus } from '../types/ipc';
import { toast } from './toastStore';

export interface UpdateDeps {
  fetch(url: string, init: RequestInit): Promise<Response>;
  platform(): Promise<string>;
  siteOrigin(): Promise<string>;
}

let originOnce: Promise<string> | null = null;

export const hostUpdateDeps: UpdateDeps = {
  fetch: (url, init) => fetch(url, init),
  platform: () => os.platform(),
  // A failed read is not kept: the next check asks again.
  siteOrigin: () =>
    (originOnce ??= appInfo.info().then(
      (i) => i.siteOrigin,
      (e: unknown) => {
        originOnce = null;
        throw e;
      },
    )),
};

/** The operating-system service's platform name, "unknown" when it cannot be read. */
export async function currentPlatform(deps: UpdateDeps = hostUpdateDeps): Promise<string> {
  try {
    return await deps.platform();
  } catch {
    return 'unknown';
  }
}

// Under automation each app asks the feed with a tag of its own, so a releases stand-in shared by test apps running
// side by side can tell one app's requests from another's. Normal starts never set it.
let feedTag = '';
export function tagFeedRequests(tag: string): void {
  feedTag = tag;
}

/** A newer release, or null; rejects with a text for an error status, an unreachable feed or one that is not JSON. */
export async function checkForUpdate(deps: UpdateDeps = hostUpdateDeps): Promise<UpdateInfo | null> {
  try {
    const origin = await deps.siteOrigin();
    const url = `${origin}/releases.json${feedTag ? `?app=${encodeURIComponent(feedTag)}` : ''}`;
    const response = await deps.fetch(url, { cache: 'no-store' });
    if (!response.ok) throw `${new URL(url).hostname} returned ${response.status}`;
    const feed: unknown = await response.json();
    return updateFromFeed(feed, await currentPlatform(deps), origin);
  } catch (e) {
    throw errorText(e);
  }
}

/** Opens a page in the system browser; when the link service fails, through the browser view's own call. */
export async function openExternal(url: string): Promise<void> {
  try {
    await opener.openUrl(url);
  } catch {
    window.open(url, '_blank');
  }
}

export type AboutState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'current'; current: string }
  | { kind: 'available'; info: UpdateInfo }
  | { kind: 'downloading'; latest: string; progress: StageProgress | null }
  | { kind: 'ready'; latest: string }
  | { kind: 'error'; message: string };

export interface UpdateState {
  about: AboutState;
  status: UpdaterStatus | null;
  autoCheck: boolean;
  /** The last release found, for its notes. */
  found: UpdateInfo | null;
  stagedPath: string | null;
}

export interface UpdateActions {
  /** The About page opened: a fresh state, the updater status and the switch read once. */
  openAbout(): Promise<void>;
  /** The About page left: whatever is still running is no longer shown. */
  closeAbout(): void;
  check(): Promise<void>;
  download(): Promise<void>;
  install(): Promise<void>;
  /** Answers the error text of a failed save (for the toast), or null. */
  setAutoCheck(on: boolean): Promise<string | null>;
}

const INITIAL: UpdateState = { about: { kind: 'idle' }, status: null, autoCheck: true, found: null, stagedPath: null };

export function createUpdateStore(deps: UpdateDeps = hostUpdateDeps) {
  return create<UpdateState & UpdateActions>()((set, get) => {
    // Each opening of the page is a generation; answers of an older one are dropped.
    let generation = 0;
    const live = (g: number) => g === generation;

    return {
      ...INITIAL,

      async openAbout() {
        const g = ++generation;
        set({ ...INITIAL });
        const status = await ipcClient.updaterStatus().catch(() => null);
        const stored = await getSetting(AUTO_CHECK_KEY).catch(() => null);
        if (live(g)) set({ status, autoCheck: autoCheckEnabled(stored) });
      },

      closeAbout() {
        generation++;
      },

      async check() {
        const g = generation;
        set({ about: { kind: 'checking' } });
        try {
          const info = await checkForUpdate(deps);
          if (!live(g)) return;
          if (info) set({ about: { kind: 'available', info }, found: info });
          else set({ about: { kind: 'current', current: CURRENT_VERSION } });
        } catch (e) {
          if (live(g)) set({ about: { kind: 'error', message: errorText(e) } });
        }
      },

      async download() {
        const g = generation;
        const info = get().found;
        if (!info?.portable) return;
        const latest = info.latest;
        set({ about: { kind: 'downloading', latest, progress: null } });
        try {
          const staged = await ipcClient.updaterStage(latest, info.portable.exeUrl, info.portable.sigUrl, (progress) => {
            const now = get().about;
            if (live(g) && now.kind === 'downloading') set({ about: { kind: 'downloading', latest, progress } });
          });
          if (live(g)) set({ stagedPath: staged, about: { kind: 'ready', latest } });
        } catch (e) {
          if (live(g)) set({ about: { kind: 'error', message: errorText(e) } });
        }
      },

      async install() {
        const g = generation;
        const staged = get().stagedPath;
        if (!staged) return;
        try {
          await ipcClient.updaterApply(staged);
        } catch (e) {
          if (live(g)) set({ about: { kind: 'error', message: errorText(e) } });
        }
      },

      async setAutoCheck(on) {
        set({ autoCheck: on });
        try {
          await setSetting(AUTO_CHECK_KEY, on ? '1' : '0');
          return null;
        } catch (e) {
          return errorText(e);
        }
      },
    };
  });
}

export const updateStore = createUpdateStore();
export const useUpdateStore = updateStore;

/** Whether the release can be installed in place: both files exist and the program's folder is writable. */
export function installable(info: UpdateInfo, status: UpdaterStatus | null): boolean {
  return info.portable !== null && status?.canInstall === true;
}

/** Reveals the logs folder in the file manager; a failure is an error toast. */
export async function openLogFolder(): Promise<void> {
  try {
    await opener.revealItemInDir(await ipcClient.getLogsDir());
  } catch (e) {
    toast.error(`Could not open log folder: ${errorText(e)}`);
  }
}

export const OFFER_TOAST_MS = 15000;
export const READY_TOAST_MS = 30000;

/** Stages the release behind one toast that follows the progress, then offers the restart. */
async function installFromToast(info: UpdateInfo): Promise<void> {
  const portable = info.portable;
  if (!portable) return;
  const id = toast.push({ kind: 'info', message: `Downloading Pelory ${info.latest}…`, durationMs: 0 });
  try {
    const staged = await ipcClient.updaterStage(info.latest, portable.exeUrl, portable.sigUrl, (progress) =>
      toast.update(id, { message: stagingToastText(info.latest, progress) }),
    );
    toast.dismiss(id);
    toast.push({
      kind: 'info',
      message: `Pelory ${info.latest} is verified and ready.`,
      durationMs: READY_TOAST_MS,
      action: {
        label: 'Restart now',
        onClick: () => void ipcClient.updaterApply(staged).catch((e: unknown) => toast.error(`Update failed: ${errorText(e)}`)),
      },
    });
  } catch (e) {
    toast.dismiss(id);
    toast.error(`Update failed: ${errorText(e)}`);
  }
}

/** The check 15 s after start: silent unless a newer release exists; never reports a failed check. */
export async function startupUpdateCheck(deps: UpdateDeps = hostUpdateDeps): Promise<void> {
  let info: UpdateInfo | null;
  let canInstall = false;
  try {
    if (!autoCheckEnabled(await getSetting(AUTO_CHECK_KEY))) return;
    info = await checkForUpdate(deps);
    if (!info) return;
    if (info.portable) canInstall = installable(info, await ipcClient.updaterStatus().catch(() => null));
  } catch {
    return;
  }
  const found = info;
  toast.push({
    kind: 'info',
    message: availableToastText(found),
    durationMs: OFFER_TOAST_MS,
    action: canInstall
      ? { label: 'Install', onClick: () => void installFromToast(found) }
      : { label: 'Download', onClick: () => void openExternal(found.url) },
  });
}
