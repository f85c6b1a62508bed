// The Pelory account: sign-in by e-mail code or in the browser, sign-out, deletion, the sync switch, and the runner
// of the account sync (cloudSync.ts). Every cloud call goes through `callCloud`. Nothing else in the page depends
// on a signed-in user.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { isPlainObject, parseJsonSetting } from '../db/settings';
import {
  CLOUD_KEYS,
  readCloudInfo,
  readCloudUser,
  switchUserConfirmation,
  type CloudInfo,
  type CloudUser,
  type Confirmation,
} from '../domain/cloudAccount';
import { CloudError, cloudAnswerBody, cloudRejection } from '../domain/cloudError';
import { localMailNote } from '../domain/setup';
import { emailKey, isUnsyncedSignIn, type SyncBase } from '../domain/sync';
import { pageCloudDeps, type CloudDeps } from './cloudDeps';
import { createSyncRunner, type SyncFlag, type SyncRunner } from './cloudSync';

export { cloudErrorMessage, CloudError } from '../domain/cloudError';

export interface CloudFields {
  info: CloudInfo | null;
  user: CloudUser | null;
  ready: boolean;
  syncing: boolean;
  lastSyncedAt: number | null;
  appliedChanges: number;
}

/** Asked before a sign-in as another user removes this computer's accounts; answers whether to go on. */
export type ConfirmSwitch = (question: Confirmation) => Promise<boolean>;

export interface CloudActions {
  start(): Promise<void>;
  loadInfo(): Promise<void>;
  startEmail(email: string): Promise<void>;
  finishEmail(email: string, code: string): Promise<void>;
  signInWithBrowser(provider: 'apple' | 'google'): Promise<void>;
  cancelBrowserSignIn(): void;
  completeSignIn(user: unknown): Promise<void>;
  signOut(): Promise<void>;
  deleteAccount(): Promise<void>;
  setSync(enabled: boolean): Promise<void>;
  refreshUser(): Promise<void>;
  ensureSyncOn(): Promise<void>;
  waitForSync(): Promise<void>;
  localSignOut(): Promise<void>;
  removeAllAccounts(): Promise<boolean>;
  sync(full?: boolean): Promise<void>;
  callCloud<T = unknown>(method: string, path: string, body?: unknown, auth?: boolean): Promise<T>;
  /** The section supplies the different-user question; null asks nobody and declines. */
  setConfirmSwitch(ask: ConfirmSwitch | null): void;
  /** What leaves this computer with its accounts: Microsoft accounts and the mail sentence. */
  leavingSummary(): Promise<{ microsoft: number; note: string }>;
  /** The sync runner, for tests and the bench. */
  runner(): SyncRunner;
  /** Stops the timers `start` installed (tests). */
  stop(): void;
}

export type CloudState = CloudFields & CloudActions;
export type CloudStore = UseBoundStore<StoreApi<CloudState>>;

export const INITIAL_CLOUD_FIELDS: CloudFields = {
  info: null,
  user: null,
  ready: false,
  syncing: false,
  lastSyncedAt: null,
  appliedChanges: 0,
};

const WAIT_STEP_MS = 100;
const WAIT_STEPS = 300;
const SIGN_IN_CODES = ['cancelled', 'timeout', 'offline'] as const;

function userFromAnswer(answer: unknown): unknown {
  return isPlainObject(answer) ? answer.user : undefined;
}

export function createCloudStore(deps: CloudDeps): CloudStore {
  const { host, data, clock } = deps;
  let started = false;
  let lastUserId: string | null = null;
  let confirmSwitch: ConfirmSwitch | null = null;
  let stopTimers: (() => void) | null = null;

  return create<CloudState>()((set, get) => {
    const quietly = (work: Promise<unknown>) => work.catch(() => {});

    const setCloudUser = (user: CloudUser | null) => {
      set({ user });
      void quietly(data.setSetting(CLOUD_KEYS.user, user ? JSON.stringify(user) : null));
      if (user && user.id !== lastUserId) {
        lastUserId = user.id;
        void quietly(data.setSetting(CLOUD_KEYS.lastUser, user.id));
      }
    };

    const runner = createSyncRunner(deps, {
      user: () => get().user,
      syncing: () => get().syncing,
      setSyncing: (syncing) => set({ syncing }),
      noteApplied: () => set((s) => ({ appliedChanges: s.appliedChanges + 1 })),
      noteSynced: (at) => set({ lastSyncedAt: at }),
      callCloud: (method, path, body, auth) => get().callCloud(method, path, body, auth),
      localSignOut: () => get().localSignOut(),
      ensureSyncOn: () => get().ensureSyncOn(),
      markSyncOff() {
        const user = get().user;
        if (user) setCloudUser({ ...user, sync: false });
      },
    });

    const sleep = (ms: number) => new Promise<void>((resolve) => clock.setTimeout(resolve, ms));

    /** The local accounts the one-time steps queue, by what they share. */
    const queueRows = async (pick: (row: { oauth: string | null; id: number }, paused: Set<number>) => boolean) => {
      const rows = await data.listAccounts();
      const paused = new Set(await data.getPausedAccountIds());
      const emails = rows.filter((r) => pick(r, paused)).map((r) => r.email);
      if (emails.length > 0) runner.queueAccountChanges(emails, { edited: false });
    };
    const oneTime = async (flag: SyncFlag, work: () => Promise<void>) => {
      if (get().user?.sync !== true || runner.hasFlag(flag)) return;
      try {
        await work();
      } catch (error) {
        deps.log(`cloud: ${flag} not queued`, error);
      }
      runner.writeFlag(flag);
    };

    return {
      ...INITIAL_CLOUD_FIELDS,

      async callCloud<T = unknown>(method: string, path: string, body: unknown = null, auth = false): Promise<T> {
        let response;
        try {
          response = await host.cloudRequest(method, path, body, auth);
        } catch (reason) {
          throw cloudRejection(reason);
        }
        return cloudAnswerBody<T>(response);
      },

      async start() {
        if (started) return;
        started = true;
        let stored: Record<string, string | null> = {};
        let pending = new Set<string>();
        let edited = new Set<string>();
        try {
          stored = await data.getSettings(Object.values(CLOUD_KEYS));
          const userText = stored[CLOUD_KEYS.user];
          const parsedUser = userText ? JSON.parse(userText) : null;
          const user = parsedUser === null ? null : readCloudUser(parsedUser);
          set({ user });
          lastUserId = stored[CLOUD_KEYS.lastUser] || null;
          if (user && !lastUserId) {
            lastUserId = user.id;
            void quietly(data.setSetting(CLOUD_KEYS.lastUser, user.id));
          }
          const pendingText = stored[CLOUD_KEYS.pending];
          const list: unknown = pendingText ? JSON.parse(pendingText) : [];
          if (Array.isArray(list)) pending = new Set(list.filter((k): k is string => typeof k === 'string').map(emailKey));
        } catch {
          pending = new Set();
        }
        const editedList = parseJsonSetting(stored[CLOUD_KEYS.edited]);
        if (Array.isArray(editedList)) edited = new Set(editedList.filter((k): k is string => typeof k === 'string').map(emailKey));
        set({ ready: true });

        const versionNumber = Number(stored[CLOUD_KEYS.version] ?? '0');
        const parsedBase = parseJsonSetting(stored[CLOUD_KEYS.base]);
        const flags = new Set<SyncFlag>(
          (['orderShared', 'pauseShared', 'signInsShared', 'placesShared', 'entriesShared'] as const).filter(
            (flag) => stored[CLOUD_KEYS[flag]] === '1',
          ),
        );
        runner.restore({
          pending,
          edited,
          base: isPlainObject(parsedBase) ? (parsedBase as SyncBase) : {},
          version: Number.isFinite(versionNumber) ? versionNumber : 0,
          flags,
        });

        data.setAccountChangeListener((emails, notice) =>
          runner.queueAccountChanges(emails, { edited: !notice.orderOnly, unsynced: isUnsyncedSignIn(notice.oauth) }),
        );
        await quietly(data.drainAccountChanges());

        await oneTime('orderShared', () => queueRows((row) => !isUnsyncedSignIn(row.oauth)));
        const sentAt = Number(stored[CLOUD_KEYS.sidebarSentAt] ?? '0');
        runner.setSidebarSentAt(Number.isFinite(sentAt) ? sentAt : 0);
        await oneTime('pauseShared', () => queueRows((row, paused) => paused.has(row.id) && !isUnsyncedSignIn(row.oauth)));
        await oneTime('signInsShared', () => queueRows((row) => row.oauth === 'google'));

        void get().loadInfo();
        if (get().user) {
          await get().refreshUser();
          if (get().user?.sync) await get().sync();
          else await get().ensureSyncOn();
        }
        await oneTime('placesShared', async () => {
          runner.addPending(await runner.syncableKeys());
          runner.writeFlag('placesShared');
          void get().sync();
        });
        stopTimers = runner.startTimers();
      },

      async loadInfo() {
        try {
          const info = readCloudInfo(await get().callCloud('GET', '/v1/info'));
          if (info) set({ info });
        } catch {
          // the panel offers to try again
        }
      },

      async startEmail(email) {
        await get().callCloud('POST', '/v1/auth/email/start', { email });
      },

      async finishEmail(email, code) {
        const answer = await get().callCloud('POST', '/v1/auth/email/verify', { email, code });
        await get().completeSignIn(userFromAnswer(answer));
      },

      async signInWithBrowser(provider) {
        let answer;
        try {
          answer = await host.cloudBrowserSignIn(provider);
        } catch (reason) {
          throw cloudRejection(reason, SIGN_IN_CODES);
        }
        await get().completeSignIn(userFromAnswer(answer));
      },

      cancelBrowserSignIn() {
        void quietly(host.cloudCancelSignIn());
      },

      async completeSignIn(value) {
        const user = readCloudUser(value);
        if (!user) throw new CloudError('failed');
        if (lastUserId !== null && lastUserId !== user.id) {
          const rows = await data.listAccounts();
          if (rows.length > 0) {
            const { note } = await get().leavingSummary();
            const ask = confirmSwitch;
            const agreed = ask ? await ask(switchUserConfirmation(user.email, note)) : false;
            if (!agreed) {
              await quietly(host.cloudForgetSession());
              throw new CloudError('cancelled');
            }
            if (!(await get().removeAllAccounts())) {
              await quietly(host.cloudForgetSession());
              throw new CloudError('failed');
            }
          }
        }
        runner.newSession();
        // Signing in again as the same user (after a forced sign-out) keeps what both sides last agreed on, so the
        // full run merges instead of letting this device's older copies win.
        runner.reset({ keepBase: lastUserId === user.id });
        setCloudUser(user);
        // A run of the earlier session stops at its next step; the full run must not fold into its re-run.
        await get().waitForSync();
        if (user.sync) await get().sync(true);
        else await get().ensureSyncOn();
      },

      async signOut() {
        await get().waitForSync();
        await get().sync();
        await get().waitForSync();
        await quietly(get().callCloud('POST', '/v1/auth/signout', null, true));
        await get().localSignOut();
        runner.forgetBase();
        await get().removeAllAccounts();
      },

      async deleteAccount() {
        try {
          await get().callCloud('DELETE', '/v1/me', null, true);
        } catch (error) {
          if (!(error instanceof CloudError && error.code === 'unauthorized')) throw error;
        }
        await get().waitForSync();
        await get().localSignOut();
        runner.forgetBase();
        await get().removeAllAccounts();
      },

      async setSync(enabled) {
        let answer;
        try {
          answer = await get().callCloud('PUT', '/v1/me/sync', { enabled }, true);
        } catch (error) {
          if (error instanceof CloudError && error.code === 'unauthorized') await get().localSignOut();
          throw error;
        }
        runner.reset({ keepBase: true });
        const user = readCloudUser(answer);
        if (user) setCloudUser(user);
        if (enabled) await get().sync(true);
      },

      async refreshUser() {
        try {
          const user = readCloudUser(await get().callCloud('GET', '/v1/me', null, true));
          if (user) setCloudUser(user);
        } catch (error) {
          if (error instanceof CloudError && error.code === 'unauthorized') await get().localSignOut();
        }
      },

      async ensureSyncOn() {
        const user = get().user;
        if (!user || user.sync) return;
        await quietly(get().setSync(true));
      },

      async waitForSync() {
        for (let i = 0; i < WAIT_STEPS && get().syncing; i++) await sleep(WAIT_STEP_MS);
      },

      async localSignOut() {
        runner.newSession();
        await quietly(host.cloudForgetSession());
        // The accounts stay (only a sign-out removes them), and so does the base that speaks of them.
        runner.reset({ keepBase: true });
        setCloudUser(null);
        set({ lastSyncedAt: null });
      },

      async removeAllAccounts() {
        for (const row of await data.listAccounts()) {
          try {
            await data.deleteAccountRow(row.id, { fromSync: true });
          } catch (error) {
            deps.log('cloud: account not removed', error);
          }
        }
        await quietly(deps.accounts.loadAccounts());
        return (await data.listAccounts()).length === 0;
      },

      sync: (full = false) => runner.sync(full),

      setConfirmSwitch(ask) {
        confirmSwitch = ask;
      },

      async leavingSummary() {
        const rows = await data.listAccounts();
        let outbox = 0;
        let drafts = 0;
        for (const row of rows) {
          const counts = await data.countLocalMail(row.id);
          outbox += counts.outbox;
          drafts += counts.drafts;
        }
        return { microsoft: rows.filter((r) => isUnsyncedSignIn(r.oauth)).length, note: localMailNote(outbox, drafts) };
      },

      runner: () => runner,

      stop() {
        stopTimers?.();
        stopTimers = null;
      },
    };
  });
}

export const cloudStore = createCloudStore(pageCloudDeps);
export const useCloudStore = cloudStore;

/** Starts the cloud account and its sync timers; answers the way to stop the timers. */
export function mountCloudSync(): () => void {
  void cloudStore.getState().start();
  return () => cloudStore.getState().stop();
}
