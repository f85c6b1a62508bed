// Three-way merge per field group against the base: a group is taken from the remote entry only when the remote
// changed it and this device did not. A group both sides changed keeps the local value, which the next send carries.
import type { GroupHashes, GroupName } from './groups';
import { GroupMemo } from './memo';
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

interface Secrets {
  imap: string;
  smtp: string;
  resend: string;
}

function secretsOf(entry: SyncEntry): Secrets {
  return {
    imap: entry.imap?.password ?? '',
    smtp: entry.smtp?.password ?? '',
    resend: entry.resend?.apiKey ?? '',
  };
}

function withSecrets(entry: SyncEntry, secrets: Secrets): void {
  if (entry.imap && typeof entry.imap === 'object') entry.imap.password = secrets.imap;
  if (entry.smtp && typeof entry.smtp === 'object') entry.smtp.password = secrets.smtp;
  if (entry.resend && typeof entry.resend === 'object') entry.resend.apiKey = secrets.resend;
}

/** The guard that keeps a local Google sign-in from being replaced by an entry that does not know it. */
export function losesGoogleSignIn(local: SyncEntry, remote: SyncEntry): boolean {
  return local.oauth === 'google' && !remote.oauth;
}

/** The local entry with the groups only the remote changed, or null when nothing is taken (or there is no base). */
export function mergeEntry(
  base: GroupHashes | undefined,
  local: SyncEntry,
  remote: SyncEntry,
  userId: string,
  memo = new GroupMemo(userId),
): SyncEntry | null {
  if (!base) return null;
  const mine = memo.hashesOf(local);
  const theirs = memo.hashesOf(remote);
  const taken = new Set<GroupName>();
  for (const [name, hash] of Object.entries(theirs) as [GroupName, string][]) {
    if (hash === base[name] || mine[name] !== base[name]) continue;
    if ((name === 'servers' || name === 'secrets') && losesGoogleSignIn(local, remote)) continue;
    taken.add(name);
  }
  if (taken.size === 0) return null;
  const result = structuredClone(local);
  for (const [name, fields] of Object.entries(FIELDS) as [GroupName, Fields][]) {
    if (taken.has(name)) copyFields(result, remote, fields);
  }
  if (taken.has('servers')) {
    // The servers come without their passwords: those follow only with the secrets group.
    const kept = secretsOf(local);
    copyFields(result, remote, SERVER_FIELDS);
    withSecrets(result, kept);
  }
  if (taken.has('secrets')) withSecrets(result, secretsOf(remote));
  return result;
}

/** The merged entries of the pending accounts that the items changed remotely as well. */
export function mergePendingEntries(
  items: readonly SyncItem[],
  locals: readonly SyncEntry[],
  pending: ReadonlySet<string>,
  base: SyncBase,
  unsynced: ReadonlySet<string>,
  userId: string,
  memo = new GroupMemo(userId),
): SyncEntry[] {
  const remoteByKey = new Map<string, SyncEntry | null>();
  for (const item of items) remoteByKey.set(emailKey(item.key), itemEntry(item));
  const out: SyncEntry[] = [];
  for (const local of locals) {
    const key = emailKey(local.email);
    if (!pending.has(key) || unsynced.has(key)) continue;
    const remote = remoteByKey.get(key);
    if (!remote || memo.same(local, remote)) continue;
    const merged = mergeEntry(base[key], local, remote, userId, memo);
    if (merged) out.push(merged);
  }
  return out;
}
