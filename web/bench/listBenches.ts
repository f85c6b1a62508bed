// The list, engine and loadAccounts benches, as one set of automation hooks.
import { cacheFolder, runArchiveBench, runClickBench, runLoadMoreBench, runServerPageBench, runSweepBench } from './engineBench';
import { runListViewBench } from './listViewBench';
import { runLoadAccountsBench } from './loadAccountsBench';

export const listBenches = Object.freeze({
  runListViewBench,
  cacheFolder,
  runClickBench,
  runLoadMoreBench,
  runServerPageBench,
  runArchiveBench,
  runSweepBench,
  runLoadAccountsBench,
});
