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
export { losesGoogleSignIn, mergeEntry, mergePendingEntries } from './merge';
export { orderStamp, planRemoteChanges, unchangedSinceBase } from './plan';
export { fillSecrets, hasUnknownSecret, remoteLacksSecrets, secretOf, sendableEntry } from './secrets';
export { mergedAccountOrder, sortedKeys, wantedPlaces } from './order';
export { BASE_MARK, baseMark, PUT_SLICE, pushItems, pushSlices, recordBase, verifiedBase } from './base';
export * from './types';
