// Three-way merge per field group against the base: a group is taken from the remote entry only when the remote
// changed it and this device did not. A group both sides changed keeps the local value, which the next send carries.
import type { GroupHashes, GroupName } from './groups';
import { GroupMemo } from './memo';
import { fillSecrets, secretsUnknown } from './secrets';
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
 * tells which side changed: what the service holds wins, and only the groups it lacks stay local. Secrets that this
 * device lost, or whose agreed hash it cannot check, are no change of its own.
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
  const unknownHere = secretsUnknown(local, base);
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

/**
 * The merged entries of the pending accounts that the items changed remotely as well. An account the user added or
 * edited here (`edited`) with no record of agreement stays as the user left it: the service's copy is older news.
 */
export function mergePendingEntries(
  items: readonly SyncItem[],
  locals: readonly SyncEntry[],
  pending: ReadonlySet<string>,
  base: SyncBase,
  unsynced: ReadonlySet<string>,
  hashKey: string,
  memo = new GroupMemo(hashKey),
  edited: ReadonlySet<string> = new Set(),
): SyncEntry[] {
  const remoteByKey = new Map<string, SyncEntry | null>();
  for (const item of items) remoteByKey.set(emailKey(item.key), itemEntry(item));
  const out: SyncEntry[] = [];
  for (const local of locals) {
    const key = emailKey(local.email);
    if (!pending.has(key) || unsynced.has(key) || (!base[key] && edited.has(key))) continue;
    const remote = remoteByKey.get(key);
    if (!remote || memo.same(local, remote)) continue;
    const merged = mergeEntry(base[key], local, remote, hashKey, memo);
    if (merged) out.push(merged);
  }
  return out;
}
