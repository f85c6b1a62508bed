import { describe, expect, it } from 'vitest';
import { insertAccount } from '../../src/db/accounts';
import { drainAccountChanges } from '../../src/db/accountChanges';
import {
  backfillContacts,
  isAutomatedAddress,
  parseAddress,
  recordContactInteraction,
  rememberContact,
  searchContacts,
} from '../../src/db/contacts';
import { deleteDraft, findDraft, insertDraft, updateDraft, type DraftFields } from '../../src/db/drafts';
import {
  deleteScheduledSend,
  insertScheduledSend,
  listDueScheduledSends,
  listScheduledSends,
} from '../../src/db/outbox';
import { deleteRule, listRules, saveRule } from '../../src/db/rules';
import { insertSentLog } from '../../src/db/sentLog';
import { passwordAccount, useTestDatabase } from './harness';

const ctx = useTestDatabase();

function draft(accountId: number, over: Partial<DraftFields> = {}): DraftFields {
  return {
    accountId,
    mode: 'new',
    replyUid: null,
    replyFolderId: null,
    to: 'x@y.com',
    cc: '',
    bcc: '',
    subject: 'Hi',
    htmlBody: '<p>Hi</p>',
    textBody: 'Hi',
    fromAddress: '',
    ...over,
  };
}

/** Makes the later of two writes in one second the newer one. */
function age(table: string, id: number, seconds: number) {
  ctx.m.raw.prepare(`UPDATE ${table} SET updated_at = updated_at - ? WHERE id = ?`).run(seconds, id);
}

describe('drafts', () => {
  it('finds a new-mail draft by From, an empty From standing for the account address', async () => {
    const acc = await insertAccount(passwordAccount({ email: 'Ann@Example.com' }));
    const own = await insertDraft(draft(acc));
    const alias = await insertDraft(draft(acc, { fromAddress: 'alias@example.com' }));
    expect(ctx.m.raw.prepare('SELECT from_address, cc_addresses FROM drafts WHERE id = ?').get(own)).toEqual({
      from_address: null,
      cc_addresses: null,
    });
    expect((await findDraft(acc, 'new', null, ' ANN@example.COM '))?.id).toBe(own);
    expect((await findDraft(acc, 'new', undefined))?.id).toBe(own);
    expect((await findDraft(acc, 'new', null, 'Alias@Example.com'))?.id).toBe(alias);
    await deleteDraft(own);
    expect(await findDraft(acc, 'new', null)).toBeNull(); // the alias draft is not the own address's
    expect(await findDraft(acc, 'reply', null, 'alias@example.com')).toBeNull();
  });

  it('prefers the newest of equal drafts', async () => {
    const acc = await insertAccount(passwordAccount());
    const older = await insertDraft(draft(acc));
    const newer = await insertDraft(draft(acc));
    expect((await findDraft(acc, 'new', null))?.id).toBe(newer);
    age('drafts', newer, 10);
    expect((await findDraft(acc, 'new', null))?.id).toBe(older);
  });

  it('finds a reply draft by UID, preferring one that names the folder', async () => {
    const acc = await insertAccount(passwordAccount());
    const legacy = await insertDraft(draft(acc, { mode: 'reply', replyUid: 7 }));
    expect((await findDraft(acc, 'reply', 7, null, 3))?.id).toBe(legacy); // found in any folder
    expect((await findDraft(acc, 'reply', 7, null, null))?.id).toBe(legacy);
    const named = await insertDraft(draft(acc, { mode: 'reply', replyUid: 7, replyFolderId: 3 }));
    age('drafts', named, 100); // older, but it names the folder
    expect((await findDraft(acc, 'reply', 7, null, 3))?.id).toBe(named);
    expect((await findDraft(acc, 'reply', 7, null, 4))?.id).toBe(legacy);
    expect((await findDraft(acc, 'reply', 7, null, null))?.id).toBe(legacy); // null matches only rows without one
    expect(await findDraft(acc, 'forward', 7, null, 3)).toBeNull();
    expect(await findDraft(acc, 'reply', 8, null, 3)).toBeNull();
  });

  it('updateDraft records the folder only in a draft without one and never changes mode or UID', async () => {
    const acc = await insertAccount(passwordAccount());
    const legacy = await insertDraft(draft(acc, { mode: 'reply', replyUid: 7 }));
    await updateDraft(legacy, draft(acc, { mode: 'forward', replyUid: 99, replyFolderId: 3, subject: '', cc: 'c@x.com' }));
    expect(ctx.m.raw.prepare('SELECT mode, reply_uid, reply_folder_id, subject, cc_addresses FROM drafts WHERE id = ?').get(legacy)).toEqual({
      mode: 'reply',
      reply_uid: 7,
      reply_folder_id: 3,
      subject: null,
      cc_addresses: 'c@x.com',
    });
    await updateDraft(legacy, draft(acc, { replyFolderId: 5 }));
    expect((await findDraft(acc, 'reply', 7, null, 3))?.reply_folder_id).toBe(3);
  });
});

describe('Outbox and sent log', () => {
  it('answers due sends in deadline order, equal deadlines in queue order', async () => {
    const acc = await insertAccount(passwordAccount());
    const send = (scheduledAt: number) =>
      insertScheduledSend({ accountId: acc, payloadJson: '{"to":[]}', mode: 'new', replyUid: null, draftId: null, scheduledAt });
    const late = await send(300);
    const a = await send(200);
    const b = await send(200);
    const c = await send(200);
    expect((await listDueScheduledSends(200)).map((r) => r.id)).toEqual([a, b, c]);
    expect((await listScheduledSends()).map((r) => r.id)).toEqual([a, b, c, late]);
    await deleteScheduledSend(b);
    expect((await listDueScheduledSends(1000)).map((r) => r.id)).toEqual([a, c, late]);
    expect((await listScheduledSends())[0]).toMatchObject({ payload_json: '{"to":[]}', mode: 'new', draft_id: null, scheduled_at: 200 });
  });

  // The deadline index, and the sorter of a plain scan, both give equal deadlines in rowid order, which hides a
  // missing tie-break. An index that orders ties by another column shows whether the query orders them itself.
  it('keeps equal deadlines in queue order under a plan that orders ties otherwise', async () => {
    ctx.m.raw.exec('DROP INDEX idx_scheduled_sends_due');
    ctx.m.raw.exec('CREATE INDEX ties_by_payload ON scheduled_sends(scheduled_at, payload_json)');
    const acc = await insertAccount(passwordAccount());
    const send = (scheduledAt: number, payloadJson: string) =>
      insertScheduledSend({ accountId: acc, payloadJson, mode: 'new', replyUid: null, draftId: null, scheduledAt });
    const a = await send(200, '{"n":5}');
    const early1 = await send(100, '{"n":4}');
    const b = await send(200, '{"n":3}');
    const c = await send(200, '{"n":2}');
    const early2 = await send(100, '{"n":1}');
    expect((await listScheduledSends()).map((r) => r.id)).toEqual([early1, early2, a, b, c]);
    expect((await listDueScheduledSends(150)).map((r) => r.id)).toEqual([early1, early2]);
    expect((await listDueScheduledSends(200)).map((r) => r.id)).toEqual([early1, early2, a, b, c]);
  });

  it('logs a sent message with its boolean as 1 and empty lists as NULL', async () => {
    const id = await insertSentLog({
      accountId: 3,
      providerMessageId: null,
      mode: 'reply',
      replyUid: 5,
      fromAddress: 'a@x.com',
      toAddresses: 'b@x.com',
      ccAddresses: '',
      bccAddresses: 'c@x.com',
      subject: 'S',
      htmlBody: null,
      textBody: 't',
      attachmentsJson: '[]',
      imapAppended: true,
      sentAt: 1234,
    });
    expect(ctx.m.raw.prepare('SELECT account_id, cc_addresses, bcc_addresses, imap_appended, sent_at FROM sent_log WHERE id = ?').get(id)).toEqual({
      account_id: 3,
      cc_addresses: null,
      bcc_addresses: 'c@x.com',
      imap_appended: 1,
      sent_at: 1234,
    });
  });
});

describe('contacts', () => {
  it.each([
    ['noreply@x.com', true],
    ['No-Reply@x.com', true],
    ['no.reply@x.com', true],
    ['NO_REPLY@x.com', true],
    ['Do-Not-Reply@x.com', true],
    ['donotreply@x.com', true],
    ['do_not.reply@x.com', true],
    ['notifications@x.com', true],
    ['Bounces@x.com', true],
    ['news@x.com', true],
    ['news-letter@x.com', false],
    ['noreplyplease@x.com', false],
    ['ann@noreply.com', false],
  ])('%s automated: %s', (address, automated) => {
    expect(isAutomatedAddress(address)).toBe(automated);
  });

  it.each([
    ['  "Ann Smith" <ann@x.com> ', { name: 'Ann Smith', email: 'ann@x.com' }],
    ['Bob < bob@x.com >', { name: 'Bob', email: 'bob@x.com' }],
    ['<c@x.com>', { name: null, email: 'c@x.com' }],
    ['"" <d@x.com>', { name: null, email: 'd@x.com' }],
    ['e@x.com', { name: null, email: 'e@x.com' }],
    ['no address here', null],
    ['   ', null],
  ])('parseAddress(%j)', (text, expected) => {
    expect(parseAddress(text)).toEqual(expected);
  });

  it('counts interactions, keeps a name against an empty one, and skips machine senders', async () => {
    await recordContactInteraction(' Ann@X.com ', 'Ann');
    await recordContactInteraction('ann@x.com', '  ');
    await recordContactInteraction('noreply@x.com', 'Robot');
    await recordContactInteraction('not-an-address', 'X');
    await rememberContact('ann@x.com', 'Annie'); // a new name replaces, the count stays
    expect(ctx.m.raw.prepare('SELECT email, display_name, interaction_count FROM contacts').all()).toEqual([
      { email: 'ann@x.com', display_name: 'Annie', interaction_count: 2 },
    ]);
  });

  it('orders suggestions by count, then recency, then address; senders last', async () => {
    await rememberContact('zed.sender@x.com', null);
    await rememberContact('amy.sender@x.com', 'Sender Amy');
    await recordContactInteraction('old.friend@x.com', null);
    await recordContactInteraction('new.friend@x.com', null);
    await recordContactInteraction('best.friend@x.com', null);
    await recordContactInteraction('best.friend@x.com', null);
    ctx.m.raw.prepare("UPDATE contacts SET last_interaction_at = 100 WHERE email = 'old.friend@x.com'").run();
    expect((await searchContacts('X.COM')).map((c) => c.email)).toEqual([
      'best.friend@x.com',
      'new.friend@x.com',
      'old.friend@x.com',
      'amy.sender@x.com',
      'zed.sender@x.com',
    ]);
    expect((await searchContacts('x.com', 2)).length).toBe(2);
    expect((await searchContacts('sender amy')).map((c) => c.email)).toEqual(['amy.sender@x.com']); // by name
  });

  it('matches "_", "%" and "\\" literally; a blank text makes no query', async () => {
    for (const address of ['a_b@x.com', 'axb@x.com', 'p%q@x.com', 'pzq@x.com', 'r\\s@x.com', 'rs@x.com']) {
      await rememberContact(address, null);
    }
    expect((await searchContacts('a_b')).map((c) => c.email)).toEqual(['a_b@x.com']);
    expect((await searchContacts('p%q')).map((c) => c.email)).toEqual(['p%q@x.com']);
    expect((await searchContacts('r\\s')).map((c) => c.email)).toEqual(['r\\s@x.com']);
    const stmts = ctx.since();
    expect(await searchContacts('   ')).toEqual([]);
    expect(stmts()).toEqual([]);
  });

  it('backfills senders from the search index', async () => {
    ctx.m.raw
      .prepare(
        "INSERT INTO search_index (account_id, folder_path, imap_uid, from_address) VALUES (1, 'INBOX', 1, '\"Ann\" <Ann@x.com>'), " +
          "(1, 'INBOX', 2, 'noreply@x.com'), (1, 'INBOX', 3, ''), (1, 'INBOX', 4, NULL), (1, 'INBOX', 5, 'garbage'), " +
          "(1, 'INBOX', 6, '\"Ann\" <Ann@x.com>')",
      )
      .run();
    await backfillContacts();
    expect(ctx.m.raw.prepare('SELECT email, display_name, interaction_count, last_interaction_at FROM contacts').all()).toEqual([
      { email: 'ann@x.com', display_name: 'Ann', interaction_count: 0, last_interaction_at: null },
    ]);
  });
});

describe('rules', () => {
  it('saves, lists one account with the rules of every account, and deletes', async () => {
    const a = await insertAccount(passwordAccount());
    const b = await insertAccount(passwordAccount({ email: 'bob@example.com' }));
    const rule = (over: object) => ({ accountId: a, name: 'r', enabled: true, sortOrder: 0, conditionsJson: '[]', actionsJson: '[]', ...over });
    const r1 = await saveRule(rule({ name: 'second', sortOrder: 2 }));
    const r2 = await saveRule(rule({ name: 'every account', accountId: null, sortOrder: 1 }));
    const r3 = await saveRule(rule({ name: 'other', accountId: b, sortOrder: 0 }));
    expect((await listRules(a)).map((r) => r.id)).toEqual([r2, r1]);
    expect((await listRules()).map((r) => r.id)).toEqual([r3, r2, r1]);
    expect(await saveRule(rule({ id: r1, name: 'renamed', enabled: false, sortOrder: 0 }))).toBe(r1);
    expect((await listRules(a))[0]).toMatchObject({ id: r1, name: 'renamed', enabled: 0 });
    await deleteRule(r2);
    expect((await listRules(a)).map((r) => r.id)).toEqual([r1]);
  });
});

describe('drainAccountChanges', () => {
  it('deletes up to the last row read and announces distinct e-mails in first order', async () => {
    ctx.m.raw.prepare("INSERT INTO account_changes (email) VALUES ('b@x.com'), ('a@x.com'), ('b@x.com')").run();
    expect(await drainAccountChanges()).toEqual(['b@x.com', 'a@x.com']);
    expect(ctx.announced).toEqual([['b@x.com', 'a@x.com']]);
    expect(ctx.m.raw.prepare('SELECT COUNT(*) AS n FROM account_changes').get()).toEqual({ n: 0 });
  });

  it('leaves rows written after the read for the next drain', async () => {
    ctx.m.raw.prepare("INSERT INTO account_changes (email) VALUES ('a@x.com')").run();
    const stmts = ctx.since();
    const inner = ctx.m.db.select.bind(ctx.m.db);
    // a row that pelory-bridge writes between the read and the delete
    ctx.m.db.select = async (q, v) => {
      const rows = await inner(q, v);
      ctx.m.raw.prepare("INSERT INTO account_changes (email) VALUES ('late@x.com')").run();
      return rows as never;
    };
    expect(await drainAccountChanges()).toEqual(['a@x.com']);
    expect(stmts().map((s) => s.query)).toEqual([
      'SELECT id, email FROM account_changes ORDER BY id',
      'DELETE FROM account_changes WHERE id <= $1',
    ]);
    expect(ctx.m.raw.prepare('SELECT email FROM account_changes').all()).toEqual([{ email: 'late@x.com' }]);
  });

  it('makes no delete and announces nothing when the table is empty', async () => {
    const stmts = ctx.since();
    expect(await drainAccountChanges()).toEqual([]);
    expect(stmts().map((s) => s.kind)).toEqual(['select']);
    expect(ctx.announced).toEqual([]);
  });
});
