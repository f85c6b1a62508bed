import { describe, expect, it } from 'vitest';
import { firstFreeColour, removalText, saveCheckError, type AccountFormValues } from '../../../src/domain/setup';

const valid: AccountFormValues = {
  email: 'ann@x.test',
  imapHost: 'imap.x.test',
  imapPassword: 'pw',
  sendingMode: 'smtp',
  smtpHost: 'smtp.x.test',
  smtpPassword: 'pw',
  resendApiKey: '',
  resendFromAddress: '',
  sendAs: [],
  oauth: false,
};

describe('saving the account form', () => {
  it.each<[string, Partial<AccountFormValues>, string | null]>([
    ['complete', {}, null],
    ['no address, no IMAP host', { email: ' ', imapHost: '' }, 'Email, IMAP host and IMAP password are required.'],
    ['the first check wins', { imapPassword: '', smtpHost: '' }, 'Email, IMAP host and IMAP password are required.'],
    ['no SMTP password', { smtpPassword: '' }, 'SMTP host and password are required.'],
    ['OAuth needs no passwords', { oauth: true, imapPassword: '', smtpPassword: '' }, null],
    ['Resend without from-address', { sendingMode: 'resend', resendApiKey: 're_1' }, 'Resend API key and from-address are required.'],
    ['Resend from-address of blanks passes', { sendingMode: 'resend', resendApiKey: 're_1', resendFromAddress: '  ', smtpHost: '' }, null],
    ['send-as checked after the servers', { smtpHost: '', sendAs: [{ email: 'bad', displayName: '' }] }, 'SMTP host and password are required.'],
    ['empty send-as rows are dropped', { sendAs: [{ email: '  ', displayName: 'x' }] }, null],
    ['a send-as that is no address', { sendAs: [{ email: ' ann at x ', displayName: '' }] }, 'ann at x is not an email address.'],
    ['the account address in another case', { sendAs: [{ email: 'ANN@x.test', displayName: '' }] }, 'ANN@x.test is already an address of this account.'],
    [
      'a repeated send-as',
      { sendAs: [{ email: 'b@x.test', displayName: '' }, { email: 'B@X.test ', displayName: '' }] },
      'B@X.test is already an address of this account.',
    ],
  ])('%s', (_name, over, error) => {
    expect(saveCheckError({ ...valid, ...over })).toBe(error);
  });
});

describe('a new account colour', () => {
  it.each([
    [[], '#5B8DEF'],
    [['#5b8def'], '#C94A3B'],
    [['#5B8DEF', null, '#c94a3b'], '#D9782B'],
  ])('used %j -> %s', (used, colour) => {
    expect(firstFreeColour(used)).toBe(colour);
  });
});

describe('the removal question', () => {
  const q = 'Delete this account from Pelory? Remote mailbox is untouched.';
  it.each([
    [0, 0, q],
    [1, 0, `${q} It also deletes 1 message waiting in the Outbox, kept only on this computer.`],
    [0, 1, `${q} It also deletes 1 draft, kept only on this computer.`],
    [3, 2, `${q} It also deletes 3 messages waiting in the Outbox and 2 drafts, kept only on this computer.`],
    [1, 5, `${q} It also deletes 1 message waiting in the Outbox and 5 drafts, kept only on this computer.`],
  ])('%i queued, %i drafts', (outbox, drafts, text) => {
    expect(removalText({ outbox, drafts })).toBe(text);
  });
});
