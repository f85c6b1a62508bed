export { fnv1aHash, keyedSecretHash } from './hash';
export {
  groupHashes,
  groupTexts,
  sameEntry,
  validAddressEntries,
  GROUP_NAMES,
  type GroupHashes,
  type GroupName,
} from './groups';
export { GroupMemo } from './memo';
export { mergeEntry, mergePendingEntries } from './merge';
export { orderStamp, planRemoteChanges } from './plan';
export { mergedAccountOrder, sortedKeys, wantedPlaces } from './order';
export { PUT_SLICE, pushItems, pushSlices, recordBase } from './base';
export * from './types';
