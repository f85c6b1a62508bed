// Three-way merge per field group against the base: a group is taken from the remote entry only when the remote
// changed it and this device did not. A group both sides changed keeps the local value, which the next send carries.
import type { GroupHashes, GroupName } from './groups';
import { GroupMemo } from './memo';
import { fillSecrets, hasUnknownSecret } from './secrets';
import { emailKey, itemEntry, type SyncBase, type SyncEntry, type SyncItem } from './types';

type Fields = (keyof SyncEntry)[];

const FIELDS: Record<Exclude<GroupName, 'servers' | 'secrets'>, Fields> = {
  displayName: ['displayName'],
  color: ['color'],
  signature: ['signatureHtml'],
  identities: ['identities'],
  addressColors: ['addressColors'],
  addressEntries: ['addressEntries'],
};
const SERVER_FIELDS: Fields = ['imap', 'sendingMode', 'smtp', 'resend', 'oauth'];

function copyFields(target: SyncEntry, source: SyncEntry, fields: Fields): void {
  const into = target as unknown as Record<string, unknown>;
  const from = source as unknown as Record<string, unknown>;
  for (const field of fields) {
    if (from[field] === undefined) delete into[field];
    else into[field] = structuredClone(from[field]);
  }
}

/** The guard that keeps a local Google sign-in from being replaced by an entry that does not know it. */
export function losesGoogleSignIn(local: SyncEntry, remote: SyncEntry): boolean {
  return local.oauth === 'google' && !remote.oauth;
}

/**
 * The local entry with the groups only the remote changed, or null when nothing is taken. Without a base nothing
 * tells which side changed: what the service holds wins, and only the groups it lacks stay local.
 */
export function mergeEntry(
  base: GroupHashes | undefined,
  local: SyncEntry,
  remote: SyncEntry,
  hashKey: string,
  memo = new GroupMemo(hashKey),
): SyncEntry | null {
  const mine = memo.hashesOf(local);
  const theirs = memo.hashesOf(remote);
  // A secret this device lost is no change of its own.
  const unknownHere = hasUnknownSecret(local);
  const taken = new Set<GroupName>();
  for (const [name, hash] of Object.entries(theirs) as [GroupName, string][]) {
    if (hash === mine[name]) continue;
    const localChanged = base ? mine[name] !== base[name] && !(name === 'secrets' && unknownHere) : false;
    const remoteChanged = base ? hash !== base[name] || (name === 'secrets' && unknownHere) : true;
    if (!remoteChanged || localChanged) continue;
    if ((name === 'servers' || name === 'secrets') && losesGoogleSignIn(local, remote)) continue;
    taken.add(name);
  }
  if (taken.size === 0) return null;
  const result = structuredClone(local);
  for (const [name, fields] of Object.entries(FIELDS) as [GroupName, Fields][]) {
    if (taken.has(name)) copyFields(result, remote, fields);
  }
  // The servers come with the remote's sections; each secret is then the held one of the side whose secrets count.
  if (taken.has('servers')) copyFields(result, remote, SERVER_FIELDS);
  if (taken.has('secrets')) fillSecrets(result, remote, local);
  else fillSecrets(result, local, remote);
  // Taking the remote's secrets may leave every held one as it was.
  return JSON.stringify(result) === JSON.stringify(local) ? null : result;
}

/** The merged entries of the pending accounts that the items changed remotely as well. */
export function mergePendingEntries(
  items: readonly SyncItem[],
  locals: readonly SyncEntry[],
  pending: ReadonlySet<string>,
  base: SyncBase,
  unsynced: ReadonlySet<string>,
  hashKey: string,
  memo = new GroupMemo(hashKey),
): SyncEntry[] {
  const remoteByKey = new Map<string, SyncEntry | null>();
  for (const item of items) remoteByKey.set(emailKey(item.key), itemEntry(item));
  const out: SyncEntry[] = [];
  for (const local of locals) {
    const key = emailKey(local.email);
    if (!pending.has(key) || unsynced.has(key)) continue;
    const remote = remoteByKey.get(key);
    if (!remote || memo.same(local, remote)) continue;
    const merged = mergeEntry(base[key], local, remote, hashKey, memo);
    if (merged) out.push(merged);
  }
  return out;
}
