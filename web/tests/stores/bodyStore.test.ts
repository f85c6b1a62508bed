// The body cache on a real SQLite file, with a scripted stand-in for imap_fetch_message_body.
import { beforeEach, describe, expect, it } from 'vitest';
import { insertAccount } from '../../src/db/accounts';
import { getDatabase, setDatabaseLoaderForTests, type SqlDatabase } from '../../src/db/connection';
import { upsertFolder } from '../../src/db/folderRows';
import { getMessageBody, upsertMessageSummariesBulk } from '../../src/db/messages';
import { upsertSearchIndexBulk } from '../../src/db/search';
import { accountsStore } from '../../src/stores/accountsStore';
import { deleteFolderMail } from '../../src/db/folderCache';
import { BODY_CACHE_LIMIT, bodyKey, bodyStore, cachedBodyForThread, clearFolderBodies, resetBodyStoreForTests } from '../../src/stores/bodyStore';
import { conversationRows } from '../../src/stores/conversationRows';
import type { Folder } from '../../src/domain/folderModel';
import type { MessageBody } from '../../src/types/ipc';
import { passwordAccount, settle, useTestDatabase } from '../db/harness';
import { installFakeHost, type FakeHost } from '../host/fakeHost';

const ctx = useTestDatabase();
let fake: FakeHost;
let accountId: number;
let inbox: Folder;
let refusal: string | null;
let held: (() => void)[];
let holding: boolean;
// Prefixes the server's bodies: a folder made anew holds other messages under the same UIDs.
let edition: string;

function serverBody(uid: number, of = ''): MessageBody {
  return {
    uid,
    html: `<p>${of}Body <b>${uid}</b></p>`,
    text: null,
    headers: [],
    attachments: [{ index: 0, filename: 'a.pdf', contentType: 'application/pdf', size: 3 }],
    unsubscribe: { mailto: null, http: 'https://news.test/u', oneClick: true },
  };
}

const fetches = () => fake.calls.filter((c) => c.cmd === 'imap_fetch_message_body').length;
const state = () => bodyStore.getState();

async function seedRow(uid: number) {
  await upsertMessageSummariesBulk([
    {
      accountId, folderId: inbox.id, imapUid: uid, fromAddress: `S${uid} <s${uid}@x.test>`, toAddresses: 'me@x.test',
      subject: `s${uid}`, snippet: `snip ${uid}`, receivedAt: 1_700_000_000 + uid, flags: uid % 2 ? [] : ['Seen'],
      isUnread: uid % 2 === 1, isStarred: false, isImportant: false, hasAttachments: true, isBulk: false, isAuto: false,
    },
  ]);
  await upsertSearchIndexBulk([
    { accountId, folderPath: 'INBOX', imapUid: uid, subject: `s${uid}`, fromAddress: null, toAddresses: null, snippet: null, receivedAt: null },
  ]);
}

beforeEach(async () => {
  refusal = null;
  held = [];
  holding = false;
  edition = '';
  fake = installFakeHost((cmd, args) => {
    if (cmd !== 'imap_fetch_message_body') return null;
    const asked = edition; // what the server held when it was asked
    const answer = () => {
      if (refusal) throw refusal;
      return serverBody(args.uid as number, asked);
    };
    if (!holding) return answer();
    return new Promise((resolve, reject) => held.push(() => { try { resolve(answer()); } catch (e) { reject(e); } }));
  });
  accountId = await insertAccount(passwordAccount());
  const id = await upsertFolder({ accountId, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' });
  inbox = { id, accountId, name: 'Inbox', path: 'INBOX', delimiter: '/', specialUse: 'inbox', unreadCount: 0 };
  accountsStore.setState({ folders: [inbox] });
  resetBodyStoreForTests();
});

describe('bodyStore', () => {
  it('fetches once from the server, then answers from memory without a query', async () => {
    await seedRow(7);
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 7);
    const key = bodyKey(accountId, 'INBOX', 7);
    expect(key).toBe(`${accountId}:INBOX:7`);
    expect(state().bodies[key]).toEqual({
      html: '<p>Body <b>7</b></p>', text: null, attachments: serverBody(7).attachments, unsubscribe: serverBody(7).unsubscribe,
    });
    // Finished keys leave the maps that every fetch copies.
    expect(state().loading).toEqual({});
    expect(state().errors).toEqual({});
    await settle();
    expect(await getMessageBody(inbox.id, 7)).toEqual({
      html: '<p>Body <b>7</b></p>', text: null, attachments: JSON.stringify(serverBody(7).attachments),
    });
    const db = await getDatabase();
    expect(await db.select('SELECT text_body FROM search_index WHERE imap_uid = 7')).toEqual([{ text_body: 'Body 7' }]);

    const later = ctx.since();
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 7);
    expect(later()).toEqual([]);
    expect(fetches()).toBe(1);
  });

  it('takes a body read before from the database, without unsubscribe data', async () => {
    await seedRow(7);
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 7);
    await settle();
    bodyStore.getState().clear();
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 7);
    expect(fetches()).toBe(1);
    expect(state().bodies[bodyKey(accountId, 'INBOX', 7)].unsubscribe).toBeNull();
    expect(state().bodies[bodyKey(accountId, 'INBOX', 7)].attachments).toHaveLength(1);
  });

  it('keeps a failure in errors and tries the server again on the next call', async () => {
    refusal = 'imap: uid_fetch: connection reset';
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 3);
    const key = bodyKey(accountId, 'INBOX', 3);
    expect(state().errors[key]).toBe('imap: uid_fetch: connection reset');
    expect(state().loading).toEqual({});
    expect(state().bodies[key]).toBeUndefined();

    refusal = null;
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 3);
    expect(state().errors).toEqual({});
    expect(state().bodies[key]).toBeDefined();
    expect(fetches()).toBe(2);
  });

  it.each([
    ['SERVERBUG', 'imap: select Anew: no response: [SERVERBUG] Internal error occurred. Refer to server log', 'refused once', 2, true],
    ['UNAVAILABLE', 'imap: uid_fetch: no response: [UNAVAILABLE] Try again later', 'refused once', 2, true],
    ['SERVERBUG twice', 'imap: select Anew: no response: [SERVERBUG] Internal error', 'refused always', 2, false],
    ['another refusal', 'imap: select Anew: no response: [NONEXISTENT] Mailbox does not exist', 'refused once', 1, false],
    ['a dropped connection', 'imap: uid_fetch: connection reset', 'refused once', 1, false],
  ])('a refusal (%s) is asked once more only when the server failed for now', async (_name, text, how, asked, shown) => {
    let refusals = how === 'refused once' ? 1 : Infinity;
    fake = installFakeHost((cmd, args) => {
      if (cmd !== 'imap_fetch_message_body') return null;
      if (refusals-- > 0) throw text;
      return serverBody(args.uid as number);
    });
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 2);
    const key = bodyKey(accountId, 'INBOX', 2);
    expect({ asked: fetches(), shown: state().bodies[key] !== undefined, error: state().errors[key] ?? null }).toEqual({
      asked, shown, error: shown ? null : text,
    });
  });

  it.each([
    ['a missing account', 9999, 'Error: account 9999 not found'],
  ])('words %s', async (_name, id, text) => {
    await bodyStore.getState().fetchBody(id, 'INBOX', 1);
    expect(state().errors[bodyKey(id, 'INBOX', 1)]).toBe(text);
  });

  it('never writes a body of a folder not yet stored', async () => {
    accountsStore.setState({ folders: [{ ...inbox, id: -1 }] });
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 5);
    bodyStore.getState().clear();
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 5);
    expect(fetches()).toBe(2);
  });

  it('shares one server fetch between concurrent calls of a key', async () => {
    holding = true;
    const a = bodyStore.getState().fetchBody(accountId, 'INBOX', 4);
    const b = bodyStore.getState().fetchBody(accountId, 'INBOX', 4);
    await settle();
    expect(state().loading[bodyKey(accountId, 'INBOX', 4)]).toBe(true);
    held.forEach((release) => release());
    await Promise.all([a, b]);
    expect(fetches()).toBe(1);
  });

  it('keeps at most the limit, dropping the least recently used but never one on screen', async () => {
    const shown = bodyKey(accountId, 'INBOX', 1);
    bodyStore.getState().setOnScreen([shown]);
    for (let uid = 1; uid <= BODY_CACHE_LIMIT + 2; uid++) {
      await bodyStore.getState().fetchBody(accountId, 'INBOX', uid);
      if (uid === 150) await bodyStore.getState().fetchBody(accountId, 'INBOX', 2); // 2 used again
    }
    const keys = Object.keys(state().bodies);
    expect(keys).toHaveLength(BODY_CACHE_LIMIT);
    expect(keys).toContain(shown);
    expect(keys).toContain(bodyKey(accountId, 'INBOX', 2));
    expect(keys).not.toContain(bodyKey(accountId, 'INBOX', 3));
    expect(keys).not.toContain(bodyKey(accountId, 'INBOX', 4));
  });

  it('keeps the newest failures up to the limit, and always the one on screen', async () => {
    refusal = 'imap: uid_fetch: connection reset';
    const shown = bodyKey(accountId, 'INBOX', 1);
    bodyStore.getState().setOnScreen([shown]);
    for (let uid = 1; uid <= BODY_CACHE_LIMIT + 2; uid++) await bodyStore.getState().fetchBody(accountId, 'INBOX', uid);
    const keys = Object.keys(state().errors);
    expect(keys).toHaveLength(BODY_CACHE_LIMIT);
    expect(keys).toContain(shown);
    expect(keys).toContain(bodyKey(accountId, 'INBOX', BODY_CACHE_LIMIT + 2));
    expect(keys).not.toContain(bodyKey(accountId, 'INBOX', 2));
    expect(keys).not.toContain(bodyKey(accountId, 'INBOX', 3));
    expect(state().loading).toEqual({});
  });

  it('drops what a fetch started before clear answers, and lets no later fetch join it', async () => {
    await seedRow(6);
    holding = true;
    const old = bodyStore.getState().fetchBody(accountId, 'INBOX', 6);
    await settle();
    expect(held).toHaveLength(1);
    bodyStore.getState().clear();
    held.shift()!();
    await old;
    await settle();
    expect(state().bodies[bodyKey(accountId, 'INBOX', 6)]).toBeUndefined();
    expect(state().loading).toEqual({});
    expect(await getMessageBody(inbox.id, 6)).toBeNull();

    const older = bodyStore.getState().fetchBody(accountId, 'INBOX', 7);
    await settle();
    bodyStore.getState().clear();
    const fresh = bodyStore.getState().fetchBody(accountId, 'INBOX', 7);
    await settle();
    expect(held).toHaveLength(2);
    held.forEach((release) => release());
    await Promise.all([older, fresh]);
    expect(state().bodies[bodyKey(accountId, 'INBOX', 7)]?.html).toBe('<p>Body <b>7</b></p>');
  });

  it('asks the server nothing for a fetch from before clear whose database read fails, and leaves no key loading', async () => {
    let failRead!: (e: string) => void;
    let holdRead = true;
    const inner = ctx.m.db;
    const db: SqlDatabase = {
      async select(query, values) {
        if (holdRead && /AS attachments FROM messages/.test(query)) {
          holdRead = false;
          await new Promise<void>((_, reject) => (failRead = reject));
        }
        return inner.select(query, values);
      },
      execute: (q, v) => inner.execute(q, v),
      close: () => inner.close(),
    };
    setDatabaseLoaderForTests(async () => db);
    const key = bodyKey(accountId, 'INBOX', 7);
    try {
      const old = bodyStore.getState().fetchBody(accountId, 'INBOX', 7);
      await settle();
      bodyStore.getState().clear();
      await bodyStore.getState().fetchBody(accountId, 'INBOX', 7);
      expect(fetches()).toBe(1);
      failRead('database is locked');
      await old;
      await settle();
      expect({ body: !!state().bodies[key], loading: state().loading, fetches: fetches() }).toEqual({ body: true, loading: {}, fetches: 1 });
    } finally {
      setDatabaseLoaderForTests(null);
    }
  });

  it('orphans the running fetches of a folder whose bodies are dropped, and only of that folder', async () => {
    const archiveId = await upsertFolder({ accountId, path: 'Archive', name: 'Archive', delimiter: '/', specialUse: 'archive' });
    accountsStore.setState({ folders: [inbox, { ...inbox, id: archiveId, path: 'Archive', name: 'Archive', specialUse: 'archive' }] });
    await seedRow(1);
    holding = true;
    const old = bodyStore.getState().fetchBody(accountId, 'INBOX', 1);
    const other = bodyStore.getState().fetchBody(accountId, 'Archive', 1);
    await settle();
    expect(held).toHaveLength(2);
    // The folder is found made anew while the fetch runs: UID 1 now names another message.
    await deleteFolderMail(inbox.id, accountId, 'INBOX');
    clearFolderBodies(accountId, 'INBOX');
    edition = 'New ';
    await seedRow(1);
    const fresh = bodyStore.getState().fetchBody(accountId, 'INBOX', 1);
    await settle();
    expect(held).toHaveLength(3); // a fetch of its own, not the old one joined
    while (held.length > 0) {
      held.shift()!();
      await settle();
    }
    await Promise.all([old, other, fresh]);
    await settle();
    expect({
      memory: state().bodies[bodyKey(accountId, 'INBOX', 1)]?.html,
      stored: (await getMessageBody(inbox.id, 1))?.html,
      otherFolder: state().bodies[bodyKey(accountId, 'Archive', 1)]?.html,
      loading: state().loading,
    }).toEqual({ memory: '<p>New Body <b>1</b></p>', stored: '<p>New Body <b>1</b></p>', otherFolder: '<p>Body <b>1</b></p>', loading: {} });
  });

  it('finds the cached body of a thread by its folder id, never fetching', async () => {
    await bodyStore.getState().fetchBody(accountId, 'INBOX', 9);
    expect(cachedBodyForThread({ accountId, folderId: inbox.id, id: 9 })?.html).toBe('<p>Body <b>9</b></p>');
    expect(cachedBodyForThread({ accountId, folderId: inbox.id + 50, id: 9 })).toBeNull();
    expect(cachedBodyForThread({ accountId, folderId: inbox.id, id: 10 })).toBeNull();
    expect(fetches()).toBe(1);
  });
});

describe('conversationRows', () => {
  it('reads the members in one query with numbered parameters', async () => {
    await seedRow(1);
    await seedRow(2);
    const since = ctx.since();
    const rows = await conversationRows(inbox.id, [2, 1, 99]);
    expect(since()).toHaveLength(1);
    expect([...rows.values()].sort((a, b) => a.uid - b.uid)).toEqual([
      { uid: 1, fromAddress: 'S1 <s1@x.test>', snippet: 'snip 1', receivedAt: 1_700_000_001, isUnread: true },
      { uid: 2, fromAddress: 'S2 <s2@x.test>', snippet: 'snip 2', receivedAt: 1_700_000_002, isUnread: false },
    ]);
  });

  it.each([
    [0, [1]],
    [-3, [1]],
    [5, []],
  ])('answers nothing without a query for folder %s and uids %j', async (folderId, uids) => {
    const since = ctx.since();
    expect((await conversationRows(folderId, uids)).size).toBe(0);
    expect(since()).toEqual([]);
  });
});
