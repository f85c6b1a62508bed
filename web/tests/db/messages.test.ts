import { describe, expect, it } from 'vitest';
import { insertAccount } from '../../src/db/accounts';
import { listFolderRows, pruneFolders, upsertFolder, upsertFoldersOfAccount } from '../../src/db/folderRows';
import {
  deleteMessageRow,
  getMessageAddresses,
  getMessageAddressText,
  getMessageBody,
  listMessages,
  listMessagesForAddress,
  listRecipientRows,
  listUidsWithoutBody,
  setMessageBody,
  setMessageState,
  upsertMessageSummariesBulk,
  type FlagEdit,
  type MessageRow,
  type MessageRowInput,
  type MessageState,
} from '../../src/db/messages';
import { getDatabase } from '../../src/db/connection';
import { setSearchIndexBody, upsertSearchIndexBulk, type SearchRowInput } from '../../src/db/search';
import { passwordAccount, useTestDatabase } from './harness';

const ctx = useTestDatabase();

async function accountWithInbox(): Promise<{ accountId: number; folderId: number }> {
  const accountId = await insertAccount(passwordAccount());
  const folderId = await upsertFolder({ accountId, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' });
  return { accountId, folderId };
}

function summary(accountId: number, folderId: number, uid: number, over: Partial<MessageRowInput> = {}): MessageRowInput {
  return {
    accountId,
    folderId,
    imapUid: uid,
    messageIdHeader: `m${uid}@x`,
    inReplyTo: null,
    referencesHeader: null,
    fromAddress: 'Bob <bob@x.com>',
    toAddresses: 'ann@example.com',
    ccAddresses: null,
    bccAddresses: null,
    subject: `Subject ${uid}`,
    snippet: '',
    receivedAt: 1_700_000_000 + uid,
    flags: [],
    isUnread: true,
    isStarred: false,
    isImportant: false,
    hasAttachments: false,
    isBulk: false,
    isAuto: false,
    ...over,
  };
}

function searchRow(uid: number): SearchRowInput {
  return {
    accountId: 1,
    folderPath: 'INBOX',
    imapUid: uid,
    subject: `s${uid}`,
    fromAddress: 'bob@x.com',
    toAddresses: 'ann@x.com',
    snippet: null,
    receivedAt: uid,
  };
}

describe('folder rows', () => {
  it('upserts by account and path, keeping uid_validity when none is given and clearing special use', async () => {
    const { accountId, folderId } = await accountWithInbox();
    const archive = await upsertFolder({ accountId, path: 'Archive', name: 'Archive', delimiter: '/', specialUse: 'archive', uidValidity: 77 });
    expect(
      await upsertFolder({ accountId, path: 'Archive', name: 'Old', delimiter: '.', specialUse: null }),
    ).toBe(archive);
    const rows = await listFolderRows(accountId);
    expect(rows.find((r) => r.id === archive)).toEqual({
      id: archive,
      account_id: accountId,
      path: 'Archive',
      name: 'Old',
      delimiter: '.',
      special_use: null,
      uid_validity: 77,
      last_uid: null,
      unread_count: 0,
      total_count: 0,
    });
    expect(rows.map((r) => r.id).sort()).toEqual([folderId, archive].sort());
  });

  it('upserts the folders of an account at once as one by one would, answering the id of each path', async () => {
    const { accountId, folderId } = await accountWithInbox();
    const other = await insertAccount(passwordAccount({ email: 'other@example.test' }));
    const archive = await upsertFolder({ accountId, path: 'Archive', name: 'Archive', delimiter: '/', specialUse: 'archive', uidValidity: 77 });
    const ids = await upsertFoldersOfAccount(accountId, [
      { accountId, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' },
      { accountId, path: 'Archive', name: 'Old', delimiter: '.', specialUse: null },
      { accountId, path: 'Work/2024', name: '2024', delimiter: '/', specialUse: null },
    ]);
    await upsertFoldersOfAccount(other, [{ accountId: other, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' }]);
    expect(ids.get('INBOX')).toBe(folderId);
    expect(ids.get('Archive')).toBe(archive);
    const rows = await listFolderRows(accountId);
    expect(rows.map((r) => [r.id, r.path, r.name, r.delimiter, r.special_use, r.uid_validity]).sort()).toEqual(
      [
        [folderId, 'INBOX', 'Inbox', '/', 'inbox', null],
        [archive, 'Archive', 'Old', '.', null, 77],
        [ids.get('Work/2024'), 'Work/2024', '2024', '/', null, null],
      ].sort(),
    );
  });

  it('prunes unlisted folders with their messages, and all of them for an empty list', async () => {
    const { accountId, folderId } = await accountWithInbox();
    const work = await upsertFolder({ accountId, path: 'Work', name: 'Work', delimiter: '/', specialUse: null });
    await upsertMessageSummariesBulk([summary(accountId, work, 1)]);
    await pruneFolders(accountId, ['INBOX']);
    expect((await listFolderRows(accountId)).map((r) => r.id)).toEqual([folderId]);
    expect(await listMessages(work)).toEqual([]);
    await pruneFolders(accountId, []);
    expect(await listFolderRows(accountId)).toEqual([]);
  });
});

describe('message summaries', () => {
  it.each([
    [0, []],
    [40, [40]],
    [41, [40, 1]],
    [81, [40, 40, 1]],
  ])('%i summaries go in statements of %j rows', async (count, batches) => {
    const { accountId, folderId } = await accountWithInbox();
    const stmts = ctx.since();
    await upsertMessageSummariesBulk(Array.from({ length: count }, (_, i) => summary(accountId, folderId, i + 1)));
    const inserts = stmts().filter((s) => s.kind === 'execute');
    expect(inserts.map((s) => s.values.length / 20)).toEqual(batches);
    if (count > 40) {
      // every statement numbers its rows from $1: at most 800 values each
      expect(inserts[0].query).toContain('$781, ');
      expect(inserts[0].query).toContain('$800)');
      expect(inserts[0].query).not.toContain('$801');
      expect(inserts.at(-1)!.query).toContain('VALUES ($1, $2, ');
      expect(inserts.at(-1)!.query).not.toContain('$21');
    }
    expect((await listMessages(folderId, 1000)).length).toBe(count);
  });

  it('keeps stored header ids when the new ones are null, and a cached body across a flag refresh', async () => {
    const { accountId, folderId } = await accountWithInbox();
    await upsertMessageSummariesBulk([summary(accountId, folderId, 5, { inReplyTo: 'p@x', referencesHeader: 'r1@x r2@x' })]);
    await setMessageBody(folderId, 5, '<p>hi</p>', 'hi', '[{"index":0}]');
    const before = (await listMessages(folderId))[0];
    await upsertMessageSummariesBulk([
      summary(accountId, folderId, 5, {
        messageIdHeader: null,
        inReplyTo: '',
        referencesHeader: null,
        flags: ['Seen', 'Flagged', 'Pelory-Important'],
        isUnread: false,
        isStarred: true,
        isImportant: true,
        hasAttachments: true,
        isBulk: true,
        isAuto: true,
        subject: 'Changed',
      }),
    ]);
    const after = (await listMessages(folderId))[0];
    expect(after).toMatchObject({
      id: before.id,
      message_id_header: 'm5@x', // null keeps the stored id
      in_reply_to: '', // an empty text is a value and replaces it
      references_header: 'r1@x r2@x',
      subject: 'Changed',
      flags: '["Seen","Flagged","Pelory-Important"]',
      is_unread: 0,
      is_starred: 1,
      is_important: 1,
      has_attachments: 1,
      is_bulk: 1,
      is_auto: 1,
      html_body: '<p>hi</p>',
      text_body: 'hi',
      attachments_json: '[{"index":0}]',
      body_fetched_at: before.body_fetched_at,
    });
    expect(after.body_fetched_at).not.toBeNull();
  });

  it('stops at a failing batch and keeps the earlier ones', async () => {
    const { accountId, folderId } = await accountWithInbox();
    const rows = Array.from({ length: 45 }, (_, i) => summary(accountId, folderId, i + 1));
    rows[42] = summary(accountId, 9999, 43); // no such folder: the foreign key fails the second batch
    await expect(upsertMessageSummariesBulk(rows)).rejects.toThrow();
    expect((await listMessages(folderId, 100)).length).toBe(40);
  });

  it('lists newest first, the higher UID first within one second, bounded by the limit', async () => {
    const { accountId, folderId } = await accountWithInbox();
    await upsertMessageSummariesBulk([
      summary(accountId, folderId, 1, { receivedAt: 100 }),
      summary(accountId, folderId, 3, { receivedAt: 100 }),
      summary(accountId, folderId, 2, { receivedAt: 200 }),
    ]);
    expect((await listMessages(folderId)).map((r) => r.imap_uid)).toEqual([2, 3, 1]);
    expect((await listMessages(folderId, 2)).map((r) => r.imap_uid)).toEqual([2, 3]);
    expect((await listRecipientRows(folderId, 1))).toEqual([{ to_addresses: 'ann@example.com', cc_addresses: null }]);
  });

  it.each([
    ['every row of the newest three without a body', [], [5, 4, 3]],
    ['a row with a body left out, an older one not reached', [4], [5, 3]],
    ['none when the newest all have one', [5, 4, 3], []],
  ])('picks the UIDs to index among the newest rows, newest first: %s', async (_case, withBody, expected) => {
    const { accountId, folderId } = await accountWithInbox();
    await upsertMessageSummariesBulk([1, 2, 3, 4, 5].map((uid) => summary(accountId, folderId, uid, { receivedAt: 100 * uid })));
    for (const uid of withBody) await setMessageBody(folderId, uid, null, 'text', null);
    expect(await listUidsWithoutBody(folderId, 3)).toEqual(expected);
  });

  it('reads a per-address view without bodies; the address is a LIKE pattern', async () => {
    const { accountId, folderId } = await accountWithInbox();
    await upsertMessageSummariesBulk([
      summary(accountId, folderId, 1, { toAddresses: 'Sales <SALES@shop.com>', fromAddress: 'a@x.com' }),
      summary(accountId, folderId, 2, { toAddresses: 'x@y.com', ccAddresses: 'sales@shop.com', fromAddress: 'b@x.com' }),
      summary(accountId, folderId, 3, { toAddresses: 'salesXshop@z.com', fromAddress: 'sales@shop.com' }),
    ]);
    await setMessageBody(folderId, 1, '<p>body</p>', 'body', null);
    const recipients = await listMessagesForAddress(folderId, 'Sales@Shop.com', 'recipients', 10);
    expect(recipients.map((r) => r.imap_uid)).toEqual([2, 1]);
    expect(recipients[1]).toMatchObject({ html_body: null, text_body: null, attachments_json: null });
    expect(recipients[1].body_fetched_at).not.toBeNull();
    expect((await listMessagesForAddress(folderId, 'sales@shop.com', 'sender', 10)).map((r) => r.imap_uid)).toEqual([3]);
    // "_" is a LIKE wildcard here: it matches the "@" as well as the X of salesXshop
    expect((await listMessagesForAddress(folderId, 'sales_shop', 'recipients', 10)).map((r) => r.imap_uid)).toEqual([3, 2, 1]);
    expect((await listMessagesForAddress(folderId, 'salesxshop', 'recipients', 10)).map((r) => r.imap_uid)).toEqual([3]);
    expect((await listMessagesForAddress(folderId, null, 'recipients', 2)).map((r) => r.imap_uid)).toEqual([3, 2]);
  });
});

describe('message state, flags and bodies', () => {
  it('changes the given marks and their flags in one statement', async () => {
    const { accountId, folderId } = await accountWithInbox();
    await upsertMessageSummariesBulk([
      summary(accountId, folderId, 9, { flags: ['Seen'] }),
      summary(accountId, folderId, 10, { flags: [] }),
    ]);
    const db = await getDatabase();
    await db.execute('UPDATE messages SET flags = $1 WHERE imap_uid = 10', ['not a list']);
    const row = async (uid: number) => (await listMessages(folderId)).find((r) => r.imap_uid === uid);
    // Each step on top of the one before: kept flags in their order, added ones after them, never twice.
    const steps: [number, MessageState, FlagEdit, Partial<MessageRow>][] = [
      [9, { isStarred: true }, { add: ['Flagged'] }, { is_starred: 1, flags: '["Seen","Flagged"]' }],
      [9, { isUnread: false, isImportant: true }, { add: ['Seen', 'Pelory-Important'] }, { is_unread: 0, is_important: 1, flags: '["Flagged","Seen","Pelory-Important"]' }],
      [9, { isUnread: true }, { remove: ['Seen'] }, { is_unread: 1, flags: '["Flagged","Pelory-Important"]' }],
      [9, {}, { add: ['Pelory-SnoozedUntil:5'] }, { is_starred: 1, flags: '["Flagged","Pelory-Important","Pelory-SnoozedUntil:5"]' }],
      [9, { isImportant: false }, { remove: ['Pelory-Important', 'Dwen-Important'] }, { is_important: 0, flags: '["Flagged","Pelory-SnoozedUntil:5"]' }],
      // An unreadable column counts as no flags.
      [10, { isUnread: false }, { add: ['Seen'] }, { is_unread: 0, flags: '["Seen"]' }],
    ];
    for (const [uid, state, flags, expected] of steps) {
      await setMessageState(folderId, uid, state, flags);
      expect(await row(uid)).toMatchObject(expected);
    }
    const stmts = ctx.since();
    await setMessageState(folderId, 9, {}, {});
    expect(stmts()).toEqual([]);
  });

  it('answers a body only once it was stored', async () => {
    const { accountId, folderId } = await accountWithInbox();
    await upsertMessageSummariesBulk([summary(accountId, folderId, 4)]);
    expect(await getMessageBody(folderId, 4)).toBeNull();
    await setMessageBody(folderId, 4, null, 'plain', null);
    expect(await getMessageBody(folderId, 4)).toEqual({ html: null, text: 'plain', attachments: null });
    await deleteMessageRow(folderId, 4);
    expect(await getMessageBody(folderId, 4)).toBeNull();
  });

  it('splits the stored address lists', async () => {
    const { accountId, folderId } = await accountWithInbox();
    await upsertMessageSummariesBulk([
      summary(accountId, folderId, 1, { toAddresses: 'a@x.com, B <b@x.com>', ccAddresses: 'c@x.com' }),
      summary(accountId, folderId, 2, { fromAddress: '', toAddresses: '', ccAddresses: null }),
    ]);
    expect(await getMessageAddresses(folderId, 1)).toEqual({
      from: 'Bob <bob@x.com>',
      to: ['a@x.com', 'B <b@x.com>'],
      cc: ['c@x.com'],
    });
    expect(await getMessageAddressText(folderId, 1)).toBe('Bob <bob@x.com>, a@x.com, B <b@x.com>, c@x.com');
    expect(await getMessageAddresses(folderId, 2)).toEqual({ from: '', to: [], cc: [] });
    expect(await getMessageAddressText(folderId, 2)).toBe('');
    expect(await getMessageAddresses(folderId, 3)).toBeNull();
    expect(await getMessageAddressText(folderId, 3)).toBeNull();
  });
});

describe('search index', () => {
  it.each([
    [100, [100]],
    [101, [100, 1]],
  ])('%i rows go in statements of %j rows', async (count, batches) => {
    const stmts = ctx.since();
    await upsertSearchIndexBulk(Array.from({ length: count }, (_, i) => searchRow(i + 1)));
    expect(stmts().map((s) => s.values.length / 8)).toEqual(batches);
    expect((ctx.m.raw.prepare('SELECT COUNT(*) AS n FROM search_index').get() as { n: number }).n).toBe(count);
  });

  it('refreshes the summary columns but keeps the body text and the index time', async () => {
    await upsertSearchIndexBulk([searchRow(1)]);
    await setSearchIndexBody(1, 'INBOX', 1, 'the body');
    ctx.m.raw.prepare('UPDATE search_index SET indexed_at = 5').run();
    await upsertSearchIndexBulk([{ ...searchRow(1), subject: 'new subject' }]);
    expect(ctx.m.raw.prepare('SELECT subject, text_body, indexed_at FROM search_index').get()).toEqual({
      subject: 'new subject',
      text_body: 'the body',
      indexed_at: 5,
    });
  });
});
