import { describe, expect, it } from 'vitest';
import { insertAccount } from '../../src/db/accounts';
import { deleteDraft, findDraft, insertDraft, updateDraft, type DraftFields } from '../../src/db/drafts';
import { deleteScheduledSend, getScheduledSend, insertScheduledSend } from '../../src/db/outbox';
import { passwordAccount, useTestDatabase } from './harness';

useTestDatabase();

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

const queue = (accountId: number, draftId: number | null) =>
  insertScheduledSend({ accountId, payloadJson: '{}', mode: 'new', replyUid: null, draftId, scheduledAt: 100 });

describe('drafts of messages on their way out', () => {
  it.each([
    ['new mail', { mode: 'new' as const, replyUid: null }],
    ['a reply', { mode: 'reply' as const, replyUid: 7, replyFolderId: 3 }],
  ])('%s: a draft queued in the Outbox or named busy is not reopened; the older one is', async (_name, over) => {
    const acc = await insertAccount(passwordAccount());
    const older = await insertDraft(draft(acc, over));
    const queued = await insertDraft(draft(acc, over));
    const find = (busy: number[] = []) => findDraft(acc, over.mode, over.replyUid, null, 3, busy);
    expect((await find())?.id).toBe(queued);
    const row = await queue(acc, queued);
    expect((await find())?.id).toBe(older);
    expect((await find([older]))).toBeNull();
    await deleteScheduledSend(row); // Undo: the draft is found again
    expect((await find())?.id).toBe(queued);
  });
});

describe('rows affected', () => {
  it('updateDraft answers 0 once the draft is gone', async () => {
    const acc = await insertAccount(passwordAccount());
    const id = await insertDraft(draft(acc));
    expect(await updateDraft(id, draft(acc, { subject: 'Again' }))).toBe(1);
    await deleteDraft(id);
    expect(await updateDraft(id, draft(acc, { subject: 'Lost' }))).toBe(0);
  });

  it('deleteScheduledSend answers 1 for the row and 0 after; getScheduledSend reads it by id', async () => {
    const acc = await insertAccount(passwordAccount());
    const id = await queue(acc, null);
    expect(await getScheduledSend(id)).toMatchObject({ id, account_id: acc, payload_json: '{}', scheduled_at: 100 });
    expect(await deleteScheduledSend(id)).toBe(1);
    expect(await deleteScheduledSend(id)).toBe(0);
    expect(await getScheduledSend(id)).toBeNull();
  });
});
