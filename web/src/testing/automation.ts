// What the end-to-end tests and the page bench reach in the real page. Loaded by main.tsx only
// under WebDriver automation (which the app allows only with --automation), so a normal start
// never fetches this chunk or the data layer it pulls in.
import { dataLayer } from '../db';
import type { Theme } from '../domain/theme';
import { backupDialogsStore, sealAccounts } from '../stores/backupStore';
import { prefsStore } from '../stores/prefsStore';
import { toastStore } from '../stores/toastStore';
import { startupUpdateCheck, tagFeedRequests } from '../stores/updateStore';
import { benchRatios, buildFixtureSummaries, formatBenchReport, runDataLayerBench } from '../../bench/dataLayerBench';
import { accountsStore } from '../stores/accountsStore';
import { mailListStore } from '../stores/mailListStore';
import { runSidebarBench } from '../../bench/sidebarBench';
import { composeStore } from '../stores/composeStore';
import { runOutboxNow } from '../stores/outboxStore';
import { shellHooks } from './shellHooks';
import { runMailListBench } from '../../bench/mailListBench';
import { runShortcutBench } from '../../bench/shortcutBench';
import { bodyStore } from '../stores/bodyStore';
import { conversationRows } from '../stores/conversationRows';
import {
  adaptColours,
  blockRemoteContent,
  clearRenderCache,
  readThemeColours,
  renderMailHtml,
  sanitizeMailHtml,
} from '../domain/mailHtml';
import { setFramePrinter } from '../features/reader/printThread';
import { invoke } from '../host';
import { listBenches } from '../../bench/listBenches';
import { cloudStore } from '../stores/cloudStore';
import { runCloudSyncBench } from '../../bench/cloudSyncBench';

export interface AutomationHooks {
  readonly dataLayer: Readonly<typeof dataLayer>;
  readonly runDataLayerBench: typeof runDataLayerBench;
  readonly formatBenchReport: typeof formatBenchReport;
  readonly benchRatios: typeof benchRatios;
  readonly buildFixtureSummaries: typeof buildFixtureSummaries;
  /** Where this module was loaded from: its own chunk in a build. */
  readonly source: string;
  /** The conversations of the open view, and the preferences with the list's selection. */
  readonly mailListStore: typeof mailListStore;
  readonly prefsStore: typeof prefsStore;
  /** Settings, the update check and the backup dialogs. */
  readonly settings: typeof settingsHooks;
  /** The accounts store the sidebar draws (its state and actions). */
  readonly accountsStore: typeof accountsStore;
  readonly runSidebarBench: typeof runSidebarBench;
  /** Compose: the store that opens the composer, the Outbox's run, the toasts and the preferences. */
  readonly compose: {
    readonly composeStore: typeof composeStore;
    readonly runOutboxNow: typeof runOutboxNow;
    readonly toastStore: typeof toastStore;
    readonly prefsStore: typeof prefsStore;
  };
  /** The window shell: theme, toasts, a confirm dialog, a crash of the interface. */
  readonly shell: typeof shellHooks;
  /** The conversation engine's bench: threading and rules on rows made in the page. */
  readonly runMailListBench: typeof runMailListBench;
  readonly runShortcutBench: typeof runShortcutBench;
  /** The reader: the bodies it holds (memory, then database, then server), a conversation's rows and the
   * steps of its HTML pipeline, for the reader's bench. */
  readonly reader: {
    readonly bodyStore: typeof bodyStore;
    readonly conversationRows: typeof conversationRows;
    readonly mailHtml: typeof mailHtmlSteps;
  };
  /** The message list's and the engine's benches against real servers, and loadAccounts'. */
  readonly listBenches: typeof listBenches;
  /** The Pelory account and its sync: the store the end-to-end tests drive (a run on demand), and its bench. */
  readonly cloud: { readonly cloudStore: typeof cloudStore; readonly runCloudSyncBench: typeof runCloudSyncBench };
}

// What this app adds to its releases feed requests (see tagFeedRequests).
const feedTag = Math.random().toString(36).slice(2);

// Settings, the update check and the backup dialogs.
const settingsHooks = Object.freeze({
  feedTag,
  openSettings: () => prefsStore.getState().openSettings(),
  closeSettings: () => prefsStore.getState().closeSettings(),
  openBackupDialog: (kind: 'export' | 'import') => backupDialogsStore.getState().openBackupDialog(kind),
  startupUpdateCheck: () => startupUpdateCheck(),
  setTheme: (theme: Theme) => prefsStore.getState().setTheme(theme),
  sealAccounts: (ids: number[], password: string) => sealAccounts(ids, password),
  toasts: () => toastStore.getState().toasts.map((t) => ({ kind: t.kind, message: t.message, action: t.action?.label ?? null })),
  /** Clicks the action of the newest toast whose text starts with `prefix`; false when there is none. */
  clickToastAction(prefix: string): boolean {
    const t = [...toastStore.getState().toasts].reverse().find((x) => x.message.startsWith(prefix) && x.action);
    t?.action?.onClick();
    return Boolean(t);
  },
});

const mailHtmlSteps = Object.freeze({
  sanitizeMailHtml,
  blockRemoteContent,
  adaptColours,
  readThemeColours,
  renderMailHtml,
  clearRenderCache,
});

declare global {
  interface Window {
    __PELORY_TEST__?: AutomationHooks;
  }
}

export function installAutomationHooks(): void {
  if (window.__PELORY_TEST__) return;
  tagFeedRequests(feedTag);
  const hooks: AutomationHooks = Object.freeze({
    // A copy: the layer's own object stays as the page's modules use it.
    dataLayer: Object.freeze({ ...dataLayer }),
    runDataLayerBench,
    formatBenchReport,
    benchRatios,
    buildFixtureSummaries,
    source: import.meta.url,
    mailListStore,
    prefsStore,
    settings: settingsHooks,
    accountsStore,
    runSidebarBench,
    compose: Object.freeze({ composeStore, runOutboxNow, toastStore, prefsStore }),
    shell: shellHooks,
    runMailListBench,
    runShortcutBench,
    reader: Object.freeze({ bodyStore, conversationRows, mailHtml: mailHtmlSteps }),
    listBenches,
    cloud: Object.freeze({ cloudStore, runCloudSyncBench }),
  });
  // WebKit ignores print() under WebDriver: the test build's host prints the window, whose print stylesheet
  // leaves only the print frame, to a PDF file.
  setFramePrinter(() => invoke('host:window|test_print_to_file'));
  Object.defineProperty(window, '__PELORY_TEST__', { value: hooks, enumerable: false, configurable: false, writable: false });
}
