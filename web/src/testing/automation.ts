// What the end-to-end tests and the page bench reach in the real page. Loaded by main.tsx only
// under WebDriver automation (which the app allows only with --automation), so a normal start
// never fetches this chunk or the data layer it pulls in.
import { dataLayer } from '../db';
import { benchRatios, buildFixtureSummaries, formatBenchReport, runDataLayerBench } from '../../bench/dataLayerBench';

export interface AutomationHooks {
  readonly dataLayer: Readonly<typeof dataLayer>;
  readonly runDataLayerBench: typeof runDataLayerBench;
  readonly formatBenchReport: typeof formatBenchReport;
  readonly benchRatios: typeof benchRatios;
  readonly buildFixtureSummaries: typeof buildFixtureSummaries;
  /** Where this module was loaded from: its own chunk in a build. */
  readonly source: string;
}

declare global {
  interface Window {
    __PELORY_TEST__?: AutomationHooks;
  }
}

export function installAutomationHooks(): void {
  if (window.__PELORY_TEST__) return;
  const hooks: AutomationHooks = Object.freeze({
    // A copy: the layer's own object stays as the page's modules use it.
    dataLayer: Object.freeze({ ...dataLayer }),
    runDataLayerBench,
    formatBenchReport,
    benchRatios,
    buildFixtureSummaries,
    source: import.meta.url,
  });
  Object.defineProperty(window, '__PELORY_TEST__', { value: hooks, enumerable: false, configurable: false, writable: false });
}

// The reader: the stores its end-to-end tests drive (the selection, the open folder) and read (bodies).
import { accountsStore } from '../stores/accountsStore';
import { bodyStore } from '../stores/bodyStore';
import { mailListStore } from '../stores/mailListStore';
import { prefsStore } from '../stores/prefsStore';

export interface ReaderHooks {
  readonly accountsStore: typeof accountsStore;
  readonly bodyStore: typeof bodyStore;
  readonly mailListStore: typeof mailListStore;
  readonly prefsStore: typeof prefsStore;
}

declare global {
  interface Window {
    __PELORY_READER_TEST__?: ReaderHooks;
  }
}

if (typeof window !== 'undefined' && !window.__PELORY_READER_TEST__) {
  Object.defineProperty(window, '__PELORY_READER_TEST__', {
    value: Object.freeze({ accountsStore, bodyStore, mailListStore, prefsStore }),
    enumerable: false,
  });
}
