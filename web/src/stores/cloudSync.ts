// The account sync's runner: the calls and the writes around the pure core in domain/sync. One run at a time;
// requests during a run collapse into one re-run. A run notes the session generation at its start and stops
// silently before any write once a sign-out or another sign-in has raised it.
import { exportEntryProblem, exportEntryToInput, type AccountRow } from '../db';
import { CLOUD_KEYS, type CloudUser } from '../domain/cloudAccount';
import { CloudError } from '../domain/cloudError';
import {
  emailKey,
  fillSecrets,
  GroupMemo,
  hasUnknownSecret,
  isUnsyncedSignIn,
  itemEntry,
  mergedAccountOrder,
  mergeEntry,
  mergePendingEntries,
  planRemoteChanges,
  pushItems,
  pushSlices,
  recordBase,
  sortedKeys,
  unchangedSinceBase,
  validAddressEntries,
  verifiedBase,
  wantedPlaces,
  type RemotePlan,
  type SyncBase,
  type SyncEntry,
  type SyncItem,
} from '../domain/sync';
import type { CloudDeps } from './cloudDeps';

export const DEBOUNCE_MS = 1_500;
export const PERIOD_MS = 60_000;
export const FOCUS_GAP_MS = 10_000;
const FROM_SYNC = { fromSync: true } as const;

/** What the runner needs of the cloud store. */
export interface SyncOwner {
  user(): CloudUser | null;
  syncing(): boolean;
  setSyncing(on: boolean): void;
  noteApplied(): void;
  noteSynced(at: number): void;
  callCloud<T = unknown>(method: string, path: string, body?: unknown, auth?: boolean): Promise<T>;
  localSignOut(): Promise<void>;
  ensureSyncOn(): Promise<void>;
  /** The user's `sync` became false on the service: stored, no other change. */
  markSyncOff(): void;
}

export interface ApplyResult {
  applied: boolean;
  /** Keys whose local write failed: they keep their base record and the run keeps its version. */
  failed: Set<string>;
  /** Keys whose received entry was refused as malformed, or changed here while the run went on: no base record. */
  skipped: Set<string>;
  /** A write that belongs to no one key (the order, a pause) failed: the run keeps its version. */
  holdVersion: boolean;
}

interface Answer {
  items: SyncItem[];
  version: number | null;
}

/** Thrown inside a run once the session changed under it: the run ends without another write. */
class Superseded extends Error {}

function readAnswer(body: unknown): Answer {
  const value = (body ?? {}) as { items?: unknown; version?: unknown };
  const items = Array.isArray(value.items)
    ? (value.items.filter(
        (i) => i !== null && typeof i === 'object' && typeof (i as { key?: unknown }).key === 'string',
      ) as SyncItem[])
    : [];
  const version = typeof value.version === 'number' && Number.isFinite(value.version) ? value.version : null;
  return { items, version };
}

function hasWork(plan: RemotePlan): boolean {
  return (
    plan.saves.length > 0 ||
    plan.removals.length > 0 ||
    plan.orders.length > 0 ||
    plan.pauses.length > 0 ||
    Array.isArray(plan.sidebarOrder)
  );
}

function emptyPlan(saves: SyncEntry[] = []): RemotePlan {
  return { saves, removals: [], resends: [], orders: [], pauses: [] };
}

export type SyncFlag = 'orderShared' | 'pauseShared' | 'signInsShared' | 'placesShared' | 'entriesShared';

export function createSyncRunner(deps: CloudDeps, owner: SyncOwner) {
  const { data, accounts, clock } = deps;
  let pending = new Set<string>();
  // Pending keys the user changed since they were last sent; kept with the pending set.
  const edited = new Set<string>();
  let base: SyncBase = {};
  let version = 0;
  let sidebarSentAt: number | null = null;
  let generation = 0;
  const changedDuringRun = new Set<string>();
  let rerun = false;
  let debounce: unknown = null;
  const flags = new Set<SyncFlag>();
  let lastFocusRun = -Infinity;
  // Switching sync back on after a "sync_off" runs a full sync; a service that answers that run with "sync_off"
  // again is left to the periodic timer, not asked again at once.
  let switchingBackOn = false;

  const save = (key: string, value: string | null) => {
    data.setSetting(key, value).catch(() => {});
  };
  const writePending = () => {
    save(CLOUD_KEYS.pending, JSON.stringify(sortedKeys(pending)));
    save(CLOUD_KEYS.edited, JSON.stringify(sortedKeys(edited)));
  };
  const writeBase = () => save(CLOUD_KEYS.base, JSON.stringify(base));
  const writeVersion = () => save(CLOUD_KEYS.version, String(version));
  const writeFlag = (flag: SyncFlag) => {
    flags.add(flag);
    save(CLOUD_KEYS[flag], '1');
  };
  const noteSidebarSent = (stamp: number) => {
    if (sidebarSentAt !== null && stamp <= sidebarSentAt) return;
    sidebarSentAt = stamp;
    save(CLOUD_KEYS.sidebarSentAt, String(stamp));
  };

  const syncOn = () => owner.user()?.sync === true;
  const keyOf = (row: AccountRow) => emailKey(row.email);

  async function unsyncedEmails(rows?: AccountRow[]): Promise<Set<string>> {
    const list = rows ?? (await data.listAccounts());
    return new Set(list.filter((r) => isUnsyncedSignIn(r.oauth)).map(keyOf));
  }

  async function syncableKeys(): Promise<string[]> {
    return (await data.listAccounts()).filter((r) => !isUnsyncedSignIn(r.oauth)).map(keyOf);
  }

  /** The local accounts whose key is in the set (all without one) with their entries, in the accounts' order. */
  async function collectLocal(keys?: ReadonlySet<string>): Promise<{ row: AccountRow; entry: SyncEntry }[]> {
    const rows = await data.listAccounts();
    const picked = rows.filter((r) => !keys || keys.has(keyOf(r)));
    if (picked.length === 0) return [];
    const paused = new Set(await data.getPausedAccountIds());
    const exported = await data.buildAccountsExport(
      picked.map((r) => r.id),
      { withSignIns: true, heldSecretsOnly: true },
    );
    const rowByKey = new Map(rows.map((r) => [keyOf(r), r]));
    const slots = accounts.sidebarSlots();
    const out: { row: AccountRow; entry: SyncEntry }[] = [];
    for (const exportedEntry of exported.accounts) {
      const row = rowByKey.get(emailKey(exportedEntry.email));
      if (!row) continue;
      const entry: SyncEntry = { ...exportedEntry, paused: paused.has(row.id) };
      if (slots.length > 0) {
        entry.sidebarOrder = slots;
        entry.sidebarOrderAt = accounts.sidebarOrderAt() || 1;
      }
      const addressEntries = accounts.addressEntriesFor(row.id);
      if (addressEntries) entry.addressEntries = addressEntries;
      out.push({ row, entry });
    }
    return out;
  }

  async function collectSyncEntries(keys?: ReadonlySet<string>): Promise<SyncEntry[]> {
    return (await collectLocal(keys)).map((local) => local.entry);
  }

  /** One account as it is now: its row (any sign-in) and its entry (none for an unsynced sign-in). */
  async function readLocal(key: string): Promise<{ row: AccountRow; entry: SyncEntry | null } | null> {
    const row = (await data.listAccounts()).find((r) => keyOf(r) === key);
    if (!row) return null;
    if (isUnsyncedSignIn(row.oauth)) return { row, entry: null };
    const [local] = await collectLocal(new Set([key]));
    return { row, entry: local?.entry ?? null };
  }

  /** Answers whether the order changed, or "failed" when it could not be written. */
  async function applyAccountOrder(plan: RemotePlan, unsynced: ReadonlySet<string>): Promise<boolean | 'failed'> {
    const places = wantedPlaces(plan);
    if (places.size === 0) return false;
    try {
      const rows = await data.listAccounts();
      const keys = rows.map(keyOf);
      const order = mergedAccountOrder(keys, places, unsynced);
      if (order.every((key, i) => key === keys[i])) return false;
      const idByKey = new Map(rows.map((r) => [keyOf(r), r.id]));
      await data.reorderAccounts(
        order.map((key) => idByKey.get(key)!),
        FROM_SYNC,
      );
      return true;
    } catch (error) {
      deps.log('sync: order not saved', error);
      return 'failed';
    }
  }

  function withRecolouredAddresses(entry: SyncEntry): SyncEntry {
    const addressColors = accounts.recolouredAddresses(entry);
    return addressColors ? { ...entry, addressColors } : entry;
  }

  /**
   * Applies a plan. `collected` holds the local entries the plan was made from: each account is read again right
   * before it is written, and one that changed meanwhile (a save of the user's during the run) is merged with the
   * received entry, what was collected standing for the base, or left alone when it was removed or added.
   */
  async function applyRemoteChanges(
    plan: RemotePlan,
    unsynced: ReadonlySet<string>,
    collected: ReadonlyMap<string, SyncEntry>,
    memo: GroupMemo,
    check: () => void = () => {},
  ): Promise<ApplyResult> {
    const result: ApplyResult = { applied: false, failed: new Set(), skipped: new Set(), holdVersion: false };
    if (!hasWork(plan)) return result;
    result.applied = true;
    const { failed, skipped } = result;
    const saves = plan.saves.map(withRecolouredAddresses);
    const changedSinceCollected = (key: string, now: SyncEntry | null) => {
      const then = collected.get(key) ?? null;
      return then === null || now === null ? then !== now : !memo.same(then, now);
    };

    for (const removal of plan.removals) {
      const key = emailKey(removal);
      const now = await readLocal(key);
      check();
      if (!now) continue;
      if (changedSinceCollected(key, now.entry)) {
        skipped.add(key);
        continue;
      }
      try {
        await data.deleteAccountRow(now.row.id, FROM_SYNC);
      } catch (error) {
        deps.log('sync: remove failed', error);
        failed.add(key);
      }
    }
    for (const save of saves) {
      const key = emailKey(save.email);
      const now = await readLocal(key);
      check();
      if (now && now.entry === null) continue; // an unsynced sign-in is never overwritten
      let entry: SyncEntry | null = save;
      if (changedSinceCollected(key, now?.entry ?? null)) {
        const then = collected.get(key);
        entry = then && now?.entry ? mergeEntry(memo.hashesOf(then), now.entry, save, memo.hashKey, memo) : null;
        skipped.add(key);
        if (!entry) continue;
      }
      // A secret the entry lacks or has empty never replaces the one held here; what is left unknown writes as "".
      const writable = fillSecrets(structuredClone(entry), entry, now?.entry ?? null, true);
      // What the service sends is outside input: an entry of the wrong shape is never written.
      const problem = exportEntryProblem(writable);
      if (problem) {
        deps.log(`sync: save failed: ${problem}`);
        skipped.add(key);
        continue;
      }
      try {
        if (now) await data.updateAccount(now.row.id, exportEntryToInput(writable), FROM_SYNC);
        else await data.insertAccount(exportEntryToInput(writable), FROM_SYNC);
      } catch (error) {
        deps.log('sync: save failed', error);
        failed.add(key);
      }
    }
    const orderChanged = await applyAccountOrder({ ...plan, saves }, unsynced);
    if (orderChanged === 'failed') result.holdVersion = true;

    const rows = await data.listAccounts();
    const rowOf = (key: string) => rows.find((r) => keyOf(r) === key);
    const coloured = saves.filter((s) => s.addressColors !== null && typeof s.addressColors === 'object');
    for (const entry of coloured) {
      const row = rowOf(emailKey(entry.email));
      if (!row || failed.has(keyOf(row)) || skipped.has(keyOf(row))) continue;
      try {
        await data.updateAccountColors(row.id, { addressColors: entry.addressColors }, FROM_SYNC);
      } catch (error) {
        deps.log('sync: address colors not saved', error);
        failed.add(keyOf(row));
      }
    }
    for (const { key, paused } of plan.pauses) {
      const row = rowOf(emailKey(key));
      if (!row) continue;
      try {
        await data.markAccountPaused(row.id, paused, FROM_SYNC);
      } catch (error) {
        deps.log('sync: pause not saved', error);
        result.holdVersion = true;
      }
    }

    await accounts.loadAccounts();
    for (const entry of saves) {
      const entries = validAddressEntries(entry);
      const row = rowOf(emailKey(entry.email));
      if (entries && row && !skipped.has(keyOf(row))) accounts.takeAddressEntries(row.id, entries);
    }
    if (orderChanged === true) accounts.followAccountOrder();
    if (Array.isArray(plan.sidebarOrder)) {
      const stamp = plan.sidebarOrderAt ?? 1;
      await accounts.takeSidebarOrder(plan.sidebarOrder, stamp);
      noteSidebarSent(stamp);
    }
    return result;
  }

  async function fetchSince(since: number, check: () => void): Promise<Answer> {
    const answer = readAnswer(await owner.callCloud('GET', `/v1/sync/accounts?since=${since}`, null, true));
    check();
    return answer;
  }

  /** The last item of each key. */
  function lastItems(items: readonly SyncItem[]): Map<string, SyncItem> {
    const last = new Map<string, SyncItem>();
    for (const item of items) last.set(emailKey(item.key), item);
    return last;
  }

  /**
   * The pending keys that the answer changed as well. A deletion wins over a key that became pending without a
   * change since both sides agreed (the order riding on an account, a one-time step, a full run): the account is
   * removed here and not sent back. Without a record of that agreement the account stays here, unsent, until the
   * user edits it. The other keys merge with what the service holds.
   */
  async function settlePending(
    items: readonly SyncItem[],
    unsynced: ReadonlySet<string>,
    memo: GroupMemo,
    check: () => void,
  ): Promise<ApplyResult | null> {
    const last = lastItems(items);
    const keys = new Set([...pending].filter((key) => last.has(key) && !unsynced.has(key)));
    if (keys.size === 0) return null;
    const locals = await collectSyncEntries(keys);
    check();
    const localByKey = new Map(locals.map((entry) => [emailKey(entry.email), entry]));
    const removals: string[] = [];
    for (const [key, local] of localByKey) {
      if (itemEntry(last.get(key)!) !== null) continue;
      const unchanged = unchangedSinceBase(local, base, memo);
      if (unchanged === true) removals.push(key);
      else if (unchanged === null && !edited.has(key)) unqueue(key);
    }
    const merged = mergePendingEntries(items, locals, pending, base, unsynced, memo.hashKey, memo, edited);
    const result = await applyRemoteChanges({ ...emptyPlan(merged), removals }, unsynced, localByKey, memo, check);
    if (result.applied) owner.noteApplied();
    for (const key of removals) {
      if (result.failed.has(key) || result.skipped.has(key)) continue;
      unqueue(key);
      delete base[key];
    }
    writePending();
    return result;
  }

  function unqueue(key: string): void {
    pending.delete(key);
    edited.delete(key);
  }

  async function run(full: boolean, user: CloudUser, check: () => void): Promise<void> {
    const since = full ? 0 : version;
    const failed = new Set<string>();
    const skipped = new Set<string>();
    let holdVersion = false;
    const note = (result: ApplyResult | null) => {
      if (!result) return;
      for (const key of result.failed) failed.add(key);
      for (const key of result.skipped) skipped.add(key);
      holdVersion ||= result.holdVersion;
    };
    const memo = new GroupMemo(await data.syncHashKey());
    check();
    // Records from before the keyed secrets hash, or made under a key that is gone, are stored anew once the run
    // has gone through.
    const verified = verifiedBase(base, memo.hashKey);
    const rewrite = verified !== base;
    base = verified;

    if (full) {
      const all = await fetchSince(0, check);
      const deleted = new Set(all.items.filter((i) => itemEntry(i) === null).map((i) => emailKey(i.key)));
      const keys = await syncableKeys();
      check();
      for (const key of keys) if (!deleted.has(key)) pending.add(key);
      writePending();
      writeFlag('orderShared');
    }

    const rows = await data.listAccounts();
    check();
    const unsynced = await unsyncedEmails(rows);
    // A key that is not synced now has no agreement with the service: nothing about it is sent, not even a deletion.
    const stale = Object.keys(base).filter((key) => unsynced.has(key));
    if (stale.length > 0) {
      for (const key of stale) delete base[key];
      writeBase();
    }

    if (!flags.has('entriesShared') && rows.length > 0 && accounts.addressEntriesFor(rows[0].id)) {
      for (const row of rows) if (!unsynced.has(keyOf(row))) pending.add(keyOf(row));
      writePending();
      writeFlag('entriesShared');
    }

    let stamp: number | null = null;
    const orderAt = accounts.sidebarOrderAt();
    if (sidebarSentAt !== null && orderAt > sidebarSentAt && accounts.sidebarSlots().length > 0) {
      const first = (await data.listAccounts()).map(keyOf).find((key) => !unsynced.has(key));
      check();
      if (first) {
        pending.add(first);
        stamp = orderAt;
      }
    }

    // The service's copy of each entry, as far as a fetch of this run has seen it.
    const held = new Map<string, SyncEntry | null>();
    let heldAll = false;
    if (pending.size > 0) {
      // A key pending without an edit and without a base record may be one the service deleted long ago: only the
      // whole list tells.
      const blind = [...pending].some((key) => !unsynced.has(key) && !base[key] && !edited.has(key));
      const answer = await fetchSince(blind ? 0 : since, check);
      for (const [key, item] of lastItems(answer.items)) held.set(key, itemEntry(item));
      heldAll = blind || since === 0;
      note(await settlePending(answer.items, unsynced, memo, check));
    }

    if (pending.size > 0) {
      // A key whose merge could not be written waits: sending it now would overwrite what the other device changed.
      const sent = new Set([...pending].filter((key) => !failed.has(key)));
      const locals = await collectSyncEntries(sent);
      check();
      // A secret this device lacks goes out as the service holds it: only the whole list has every copy.
      if (!heldAll && locals.some((entry) => hasUnknownSecret(entry) && !held.has(emailKey(entry.email)))) {
        for (const [key, item] of lastItems((await fetchSince(0, check)).items)) held.set(key, itemEntry(item));
      }
      const items = pushItems(sent, locals, unsynced, base, held);
      for (const slice of pushSlices(items)) {
        await owner.callCloud('PUT', '/v1/sync/accounts', { items: slice }, true);
        check();
      }
      base = recordBase(base, items, memo.hashKey, false, memo);
      check();
      writeBase();
      if (stamp !== null) noteSidebarSent(stamp);
      for (const key of sent) if (!changedDuringRun.has(key)) unqueue(key);
      changedDuringRun.clear();
      writePending();
    }

    const answer = await fetchSince(since, check);
    if (answer.items.length > 0) {
      const keys = new Set(answer.items.map((i) => emailKey(i.key)));
      const locals = await collectSyncEntries(keys);
      const localByKey = new Map(locals.map((entry) => [emailKey(entry.email), entry]));
      const plan = planRemoteChanges(answer.items, locals, pending, unsynced, base, memo.hashKey, memo);
      check();
      const applied = await applyRemoteChanges(plan, unsynced, localByKey, memo, check);
      if (applied.applied) owner.noteApplied();
      note(applied);
      if (pending.size > 0) note(await settlePending(answer.items, unsynced, memo, check));
      if (plan.resends.length > 0) {
        for (const key of plan.resends) pending.add(emailKey(key));
        writePending();
        rerun = true;
      }
      const agreed = answer.items.filter((i) => {
        const key = emailKey(i.key);
        return !pending.has(key) && !unsynced.has(key) && !failed.has(key) && !skipped.has(key);
      });
      base = recordBase(base, agreed, memo.hashKey, true, memo);
      check();
      writeBase();
    }

    if (rewrite) writeBase();
    // With a failed write the version stays, so the same items come again.
    if (failed.size === 0 && !holdVersion && answer.version !== null) {
      version = answer.version;
      writeVersion();
    }
    owner.noteSynced(clock.now());
  }

  async function sync(full = false): Promise<void> {
    const user = owner.user();
    if (!user || !user.sync) return;
    if (owner.syncing()) {
      rerun = true;
      return;
    }
    owner.setSyncing(true);
    changedDuringRun.clear();
    const started = generation;
    const check = () => {
      if (generation !== started) throw new Superseded();
    };
    let foundOff = false;
    try {
      await run(full, user, check);
    } catch (error) {
      if (!(error instanceof Superseded) && generation === started) {
        const code = error instanceof CloudError ? error.code : 'failed';
        if (code === 'unauthorized') {
          await owner.localSignOut();
        } else if (code === 'sync_off') {
          foundOff = true;
          owner.markSyncOff();
          pending = new Set();
          edited.clear();
          writePending();
        }
      }
    } finally {
      owner.setSyncing(false);
    }
    if (foundOff) {
      rerun = false;
      if (switchingBackOn) return;
      switchingBackOn = true;
      try {
        await owner.ensureSyncOn();
      } finally {
        switchingBackOn = false;
      }
    } else if (rerun) {
      rerun = false;
      await sync();
    }
  }

  /**
   * `edited`: the user changed these accounts (the change feed); the one-time steps and a change of places alone
   * queue without an edit. `unsynced`: the accounts now sign in (or, removed, signed in) in a way the sync never
   * carries: their agreement with the service ends here, so nothing about them is sent, not even a deletion.
   */
  function queueAccountChanges(emails: readonly string[], options: { edited?: boolean; unsynced?: boolean } = {}): void {
    // Also while signed out: the base outlives a sign-out by the service.
    if (options.unsynced) {
      for (const email of emails) {
        const key = emailKey(email);
        delete base[key];
        unqueue(key);
      }
      writeBase();
      writePending();
      return;
    }
    if (!syncOn()) return;
    for (const email of emails) {
      const key = emailKey(email);
      if (!key) continue;
      pending.add(key);
      if (options.edited !== false) edited.add(key);
      if (owner.syncing()) changedDuringRun.add(key);
    }
    writePending();
    if (debounce !== null) clock.clearTimeout(debounce);
    debounce = clock.setTimeout(() => {
      debounce = null;
      void sync();
    }, DEBOUNCE_MS);
  }

  return {
    sync,
    queueAccountChanges,
    collectSyncEntries,
    applyRemoteChanges,
    unsyncedEmails,
    syncableKeys,

    /** A new session (sign-in or sign-out): a run still going stops before its next write. */
    newSession() {
      generation += 1;
    },
    /** Empties the pending set, the base (unless kept) and the version, and writes them. */
    reset(options: { keepBase?: boolean } = {}) {
      pending = new Set();
      edited.clear();
      writePending();
      if (!options.keepBase) {
        base = {};
        writeBase();
      }
      version = 0;
      writeVersion();
    },
    /** Empties the base and writes it: the accounts it speaks of left this device. */
    forgetBase() {
      base = {};
      writeBase();
    },
    /** The state `start` read from the settings rows. */
    restore(stored: { pending: Set<string>; edited: Set<string>; base: SyncBase; version: number; flags: Set<SyncFlag> }) {
      pending = stored.pending;
      for (const key of stored.edited) if (pending.has(key)) edited.add(key);
      base = stored.base;
      version = stored.version;
      for (const flag of stored.flags) flags.add(flag);
    },
    setSidebarSentAt(at: number) {
      sidebarSentAt = at;
    },
    hasFlag: (flag: SyncFlag) => flags.has(flag),
    writeFlag,
    /** Adds keys straight to the pending set (no debounce) and writes it. */
    addPending(keys: Iterable<string>) {
      for (const key of keys) pending.add(emailKey(key));
      writePending();
    },

    /** The timers: every 60 seconds, and on focus at most every 10 seconds. Answers the way to stop them. */
    startTimers(): () => void {
      const interval = clock.setInterval(() => {
        if (syncOn()) void sync();
        else void owner.ensureSyncOn();
      }, PERIOD_MS);
      const stopFocus = clock.onFocus(() => {
        if (!syncOn()) return;
        const now = clock.now();
        if (now - lastFocusRun < FOCUS_GAP_MS) return;
        lastFocusRun = now;
        void sync();
      });
      return () => {
        clock.clearInterval(interval);
        stopFocus();
        if (debounce !== null) clock.clearTimeout(debounce);
        debounce = null;
      };
    },

    /** For tests and the bench. */
    snapshot() {
      return { pending: sortedKeys(pending), base: structuredClone(base), version };
    },
  };
}

export type SyncRunner = ReturnType<typeof createSyncRunner>;
