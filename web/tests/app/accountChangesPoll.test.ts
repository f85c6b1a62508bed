import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { plugAccounts, type AccountsSeam } from '../../src/app/seams';
import { startAccountChangesPoll } from '../../src/app/windowLife';
import { setDatabaseLoaderForTests } from '../../src/db/connection';
import { openMigratedDatabase, type MigratedDatabase } from '../db/sqliteTransport';

describe('the account-changes poll', () => {
  let m: MigratedDatabase;
  let stop: () => void;
  let calls: string[];
  const rows = () => (m.raw.prepare('SELECT COUNT(*) AS n FROM account_changes').get() as { n: number }).n;
  const change = (email: string) => m.raw.prepare('INSERT INTO account_changes (email, created_at) VALUES (?, 0)').run(email);
  const accounts = (slow = 0): AccountsSeam =>
    ({
      reloadAddressViews: async () => {
        calls.push('reloadAddressViews');
        await new Promise((r) => setTimeout(r, slow));
      },
      refreshAccountDetails: async () => {
        calls.push('refreshAccountDetails');
      },
    }) as unknown as AccountsSeam;
  const plug = (seam: AccountsSeam) => plugAccounts({ getState: () => seam, subscribe: () => () => {} });

  beforeEach(() => {
    vi.useFakeTimers();
    m = openMigratedDatabase();
    setDatabaseLoaderForTests(async () => m.db);
    calls = [];
    stop = startAccountChangesPoll();
  });
  afterEach(() => {
    stop();
    plugAccounts(null);
    vi.useRealTimers();
    setDatabaseLoaderForTests(null);
    m.dispose();
  });

  it('runs every 5 s, reloading the address views and then the details only when rows came', async () => {
    plug(accounts());
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toEqual([]);
    change('a@x.com');
    await vi.advanceTimersByTimeAsync(4999);
    expect(rows()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(calls).toEqual(['reloadAddressViews', 'refreshAccountDetails']));
    expect(rows()).toBe(0);
  });

  it('leaves the rows alone until the accounts store is plugged', async () => {
    change('a@x.com');
    await vi.advanceTimersByTimeAsync(10000);
    expect(rows()).toBe(1);
    plug(accounts());
    await vi.advanceTimersByTimeAsync(5000);
    await vi.waitFor(() => expect(calls).toEqual(['reloadAddressViews', 'refreshAccountDetails']));
  });

  it('never overlaps itself: a run still busy skips the next tick', async () => {
    plug(accounts(12000));
    change('a@x.com');
    await vi.advanceTimersByTimeAsync(5000);
    change('b@x.com');
    await vi.advanceTimersByTimeAsync(10000);
    expect(calls).toEqual(['reloadAddressViews']);
    expect(rows()).toBe(1);
    await vi.advanceTimersByTimeAsync(7000);
    expect(calls.filter((c) => c === 'reloadAddressViews')).toHaveLength(2);
  });
});
