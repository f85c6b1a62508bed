// What the received items mean for this device: saves, removals, order and pause changes, and the local entries
// that must go back to the service because the remote writer would lose something of them (a group, a secret).
import type { SidebarSlot } from '../entryOrder';
import { validAddressEntries } from './groups';
import { GroupMemo } from './memo';
import { losesGoogleSignIn } from './merge';
import { remoteLacksSecrets, secretsUnknown } from './secrets';
import { emailKey, itemEntry, type RemotePlan, type SyncBase, type SyncEntry, type SyncItem } from './types';

/** The stamp of an entry's sidebar order: its time when that is a finite number above 0, else 1. */
export function orderStamp(entry: SyncEntry): number {
  const at = entry.sidebarOrderAt;
  return typeof at === 'number' && Number.isFinite(at) && at > 0 ? at : 1;
}

function hasKeys(value: unknown): boolean {
  return value !== null && typeof value === 'object' && Object.keys(value).length > 0;
}

function isObject(value: unknown): boolean {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The local entry holds a group the remote entry does not know about, so taking the remote would lose it. */
function remoteLacksGroups(local: SyncEntry, remote: SyncEntry): boolean {
  return (
    (Array.isArray(local.identities) && local.identities.length > 0 && !Array.isArray(remote.identities)) ||
    (hasKeys(local.addressColors) && !isObject(remote.addressColors)) ||
    (validAddressEntries(local) !== null && validAddressEntries(remote) === null)
  );
}

/**
 * Whether nothing changed locally since both sides last agreed; null without a record of that agreement. Secrets
 * this device lost, or cannot check against the record, count as no change of its own.
 */
export function unchangedSinceBase(local: SyncEntry, base: SyncBase, memo: GroupMemo): boolean | null {
  const agreed = base[emailKey(local.email)];
  if (!agreed) return null;
  const unknownHere = secretsUnknown(local, agreed);
  return Object.entries(memo.hashesOf(local)).every(
    ([name, hash]) => agreed[name] === hash || (name === 'secrets' && unknownHere),
  );
}

export function planRemoteChanges(
  items: readonly SyncItem[],
  locals: readonly SyncEntry[],
  pending: ReadonlySet<string>,
  unsynced: ReadonlySet<string>,
  base: SyncBase,
  hashKey: string,
  memo = new GroupMemo(hashKey),
): RemotePlan {
  const plan: RemotePlan = { saves: [], removals: [], resends: [], orders: [], pauses: [] };
  const localByKey = new Map(locals.map((entry) => [emailKey(entry.email), entry]));

  let order: { slots: SidebarSlot[]; stamp: number } | null = null;
  for (const item of items) {
    const entry = itemEntry(item);
    if (!entry || pending.has(emailKey(item.key)) || !Array.isArray(entry.sidebarOrder)) continue;
    const stamp = orderStamp(entry);
    if (order === null || stamp >= order.stamp) order = { slots: entry.sidebarOrder, stamp };
  }
  if (order) {
    plan.sidebarOrder = order.slots;
    plan.sidebarOrderAt = order.stamp;
  }

  // The last item of a key counts.
  const lastByKey = new Map<string, SyncItem>();
  for (const item of items) lastByKey.set(emailKey(item.key), item);

  for (const [key, item] of lastByKey) {
    if (pending.has(key)) continue;
    const remote = itemEntry(item);
    const local = localByKey.get(key);
    if (unsynced.has(key)) {
      if (remote && typeof remote.sortOrder === 'number') plan.orders.push({ key, sortOrder: remote.sortOrder });
      continue;
    }
    if (!remote) {
      // A deletion wins unless this device changed the account since both agreed. Without that record nothing
      // says which came first: the account stays here, unsynced, until the user edits it.
      const unchanged = local ? unchangedSinceBase(local, base, memo) : null;
      if (unchanged === true) plan.removals.push(key);
      else if (unchanged === false) plan.resends.push(key);
      continue;
    }
    let resent = false;
    if (local && losesGoogleSignIn(local, remote)) {
      plan.resends.push(key);
      resent = true;
    } else if (!local || !memo.same(local, remote)) {
      plan.saves.push(remote);
    } else if (typeof remote.sortOrder === 'number' && remote.sortOrder !== local.sortOrder) {
      plan.orders.push({ key, sortOrder: remote.sortOrder });
    }
    const localPaused = local?.paused === true;
    if (typeof remote.paused === 'boolean' && remote.paused !== localPaused) {
      plan.pauses.push({ key, paused: remote.paused });
    }
    if (!resent && local && (remoteLacksGroups(local, remote) || remoteLacksSecrets(local, remote))) {
      plan.resends.push(key);
    }
  }
  return plan;
}
