import { describe, expect, it } from 'vitest';
import { insertAccount } from '../../src/db/accounts';
import { insertDraft } from '../../src/db/drafts';
import { countLocalMail } from '../../src/db/localMail';
import { insertScheduledSend } from '../../src/db/outbox';
import { passwordAccount, useTestDatabase } from './harness';

useTestDatabase();

const draft = (accountId: number) =>
  insertDraft({
    accountId,
    mode: 'new',
    replyUid: null,
    replyFolderId: null,
    to: '',
    cc: '',
    bcc: '',
    subject: '',
    htmlBody: '',
    textBody: '',
    fromAddress: '',
  });
const queue = (accountId: number, draftId: number | null) =>
  insertScheduledSend({ accountId, payloadJson: '{}', mode: 'new', replyUid: null, draftId, scheduledAt: 1 });

describe('mail kept only on this computer', () => {
  it('counts by account; a queued draft counts as its Outbox message only', async () => {
    const a = await insertAccount(passwordAccount());
    const b = await insertAccount(passwordAccount({ email: 'other@example.com' }));
    expect(await countLocalMail(a)).toEqual({ outbox: 0, drafts: 0 });
    await draft(a);
    const queuedDraft = await draft(a);
    await queue(a, queuedDraft);
    await queue(a, null);
    await draft(b);
    expect(await countLocalMail(a)).toEqual({ outbox: 2, drafts: 1 });
    expect(await countLocalMail(b)).toEqual({ outbox: 0, drafts: 1 });
  });
});
