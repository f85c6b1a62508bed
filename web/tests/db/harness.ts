// Shared set-up of the data-layer tests: a migrated temp database behind the layer's handle, a
// recording of every statement, and an in-memory credential store in place of the host's.
import { afterEach, beforeEach } from 'vitest';
import { setDatabaseLoaderForTests } from '../../src/db/connection';
import { resetAccountChangeFeedForTests, setAccountChangeListener, type AccountChangeNotice } from '../../src/db/accountChanges';
import { setAccountHostForTests, type AccountHostCalls } from '../../src/db/secrets';
import type { AccountInput } from '../../src/db/accounts';
import { openMigratedDatabase, recording, type MigratedDatabase, type RecordedStatement } from './sqliteTransport';

export class FakeHost implements AccountHostCalls {
  readonly store = new Map<string, string>();
  readonly calls: string[] = [];
  /** Keys whose save is refused the way the host refuses: with a text. */
  readonly refuseSave = new Set<string>();
  refuseKeep = false;
  refuseDelete = false;

  async secretsSave(key: string, value: string) {
    this.calls.push(`save ${key}`);
    if (this.refuseSave.has(key)) throw 'config: keyring set: refused';
    this.store.set(key, value);
    return null;
  }
  async secretsLoad(key: string) {
    this.calls.push(`load ${key}`);
    return this.store.get(key) ?? null;
  }
  async secretsDelete(key: string) {
    this.calls.push(`delete ${key}`);
    if (this.refuseDelete) throw 'config: keyring delete: refused';
    this.store.delete(key);
    return null;
  }
  async oauthKeep(handle: string, accountId: number) {
    this.calls.push(`keep ${handle} ${accountId}`);
    if (this.refuseKeep) throw 'sign-in expired';
    return null;
  }
  async oauthForget(accountId: number) {
    this.calls.push(`forget ${accountId}`);
    throw 'nothing to forget';
  }
}

export interface TestContext {
  m: MigratedDatabase;
  log: RecordedStatement[];
  host: FakeHost;
  announced: string[][];
  /** What each announcement told besides the e-mails, in the same order. */
  notices: AccountChangeNotice[];
  /** Statements recorded from now on. */
  since(): () => RecordedStatement[];
}

export function useTestDatabase(options: { listen?: boolean } = { listen: true }): TestContext {
  const ctx = {} as TestContext;
  beforeEach(() => {
    ctx.m = openMigratedDatabase();
    const db = recording(ctx.m.db);
    ctx.log = db.log;
    ctx.host = new FakeHost();
    ctx.announced = [];
    ctx.notices = [];
    ctx.since = () => {
      const start = db.log.length;
      return () => db.log.slice(start);
    };
    setDatabaseLoaderForTests(async () => db);
    setAccountHostForTests(ctx.host);
    resetAccountChangeFeedForTests();
    if (options.listen !== false) setAccountChangeListener((emails, notice) => {
      ctx.announced.push(emails);
      ctx.notices.push(notice);
    });
  });
  afterEach(() => {
    setDatabaseLoaderForTests(null);
    setAccountHostForTests(null);
    resetAccountChangeFeedForTests();
    ctx.m.dispose();
  });
  return ctx;
}

export function passwordAccount(over: Partial<AccountInput> = {}): AccountInput {
  return {
    email: 'ann@example.com',
    displayName: 'Ann',
    color: '',
    imap: { host: 'imap.example.com', port: 993, security: 'ssl', username: 'ann', password: 'imap-pass-Qx7' },
    sendingMode: 'smtp',
    smtp: { host: 'smtp.example.com', port: 465, security: 'ssl', username: 'ann', password: 'smtp-pass-Zk9' },
    signatureHtml: '',
    ...over,
  };
}

/** Lets fire-and-forget writes of the layer finish (the test transport answers in microtasks). */
export async function settle(): Promise<void> {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}
