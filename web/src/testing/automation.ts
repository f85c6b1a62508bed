// What the end-to-end tests and the page bench reach in the real page. Loaded by main.tsx only
// under WebDriver automation (which the app allows only with --automation), so a normal start
// never fetches this chunk or the data layer it pulls in.
import { dataLayer } from '../db';
import { benchRatios, buildFixtureSummaries, formatBenchReport, runDataLayerBench } from '../../bench/dataLayerBench';
import { accountsStore } from '../stores/accountsStore';
import { runSidebarBench } from '../../bench/sidebarBench';

export interface AutomationHooks {
  readonly dataLayer: Readonly<typeof dataLayer>;
  readonly runDataLayerBench: typeof runDataLayerBench;
  readonly formatBenchReport: typeof formatBenchReport;
  readonly benchRatios: typeof benchRatios;
  readonly buildFixtureSummaries: typeof buildFixtureSummaries;
  /** Where this module was loaded from: its own chunk in a build. */
  readonly source: string;
  /** The accounts store the sidebar draws (its state and actions). */
  readonly accountsStore: typeof accountsStore;
  readonly runSidebarBench: typeof runSidebarBench;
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
    accountsStore,
    runSidebarBench,
  });
  Object.defineProperty(window, '__PELORY_TEST__', { value: hooks, enumerable: false, configurable: false, writable: false });
}
