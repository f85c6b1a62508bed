// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { composeStore, INITIAL_COMPOSE_FIELDS, isComposerActive, type ComposeSnapshot } from '../../src/stores/composeStore';
import { setComposeAccountsViewForTests, type ComposeAccountsView } from '../../src/stores/composeAccounts';
import type { Thread } from '../../src/domain/threading';
import { accountsStore, INITIAL_ACCOUNTS_FIELDS } from '../../src/stores/accountsStore';
import { prefsStore } from '../../src/stores/prefsStore';

const thread: Thread = {
  id: 42,
  memberUids: [42],
  unreadUids: [],
  accountId: 1,
  folderId: 3,
  subject: 'Plan',
  snippet: 'hello',
  participants: ['Bob <bob@x.com>', 'ann@me.com', 'Cy <cy@x.com>', 'SALES@me.com', '  ', 'cy@x.com'],
  messageCount: 1,
  hasUnread: false,
  isPinned: false,
  isImportant: false,
  hasAttachments: false,
  lastMessageAt: 0,
  category: 'people',
};

let view: ComposeAccountsView;
beforeEach(() => {
  view = {
    accounts: [
      {
        id: 1,
        email: 'ann@me.com',
        displayName: 'Ann',
        signatureHtml: 'Ann',
        identities: [
          { email: 'sales@me.com', displayName: null, signatureHtml: '<b>Sales</b>' },
          { email: 'help@me.com', displayName: null, signatureHtml: null },
        ],
      },
      { id: 2, email: 'bo@b.com', displayName: 'Bo', signatureHtml: null, identities: [] },
    ],
    folders: [],
    activeAccountId: 1,
    activeAddress: null,
    entryAddresses: () => ['sales@me.com', 'help@me.com'],
  };
  setComposeAccountsViewForTests(() => view);
  composeStore.setState(INITIAL_COMPOSE_FIELDS);
});
afterEach(() => setComposeAccountsViewForTests(null));

const state = () => composeStore.getState();

describe('answers', () => {
  it('reply: the newest sender as To, the account of the thread, the quote', () => {
    state().openReply({ ...thread, participants: ['ann@me.com'] }, '<p>q</p>', null, null);
    expect(state()).toMatchObject({
      open: true,
      mode: 'reply',
      prefillTo: 'ann@me.com', // even when it is the user's own address
      prefillCc: '',
      prefillSubject: 'Re: Plan',
      prefillAccountId: 1,
      prefillFromEmail: null,
    });
    expect(state().prefillBodyHtml).toContain('<p>q</p></blockquote>');
  });

  it('reply all leaves out own and send-as addresses in any case, and empties; keeps duplicates', () => {
    state().openReplyAll(thread, null, null, 'Ann@Me.com', null);
    expect(state().prefillTo).toBe('bob@x.com');
    expect(state().prefillCc).toBe('cy@x.com, cy@x.com');
  });

  it('forward: no recipients, the forward subject and block', () => {
    state().openForward({ ...thread, subject: 'Re: Plan' }, null, null, 'Sig');
    expect(state()).toMatchObject({ mode: 'forward', prefillTo: '', prefillCc: '', prefillSubject: 'Re: Plan' });
    expect(state().prefillBodyHtml).toContain('<div data-pelory-signature="">Sig</div><p><strong>');
  });

  it('a thread without participants answers nobody', () => {
    state().openReply({ ...thread, participants: [] }, null, null, null);
    expect(state().prefillTo).toBe('');
  });
});

describe('the quoted body is made safe before it enters the editor', () => {
  beforeEach(() => {
    accountsStore.setState({
      ...INITIAL_ACCOUNTS_FIELDS,
      folders: [{ id: 3, accountId: 1, name: 'Inbox', path: 'INBOX', delimiter: '/', specialUse: 'inbox', unreadCount: 0 }],
    });
    prefsStore.setState({ remoteImages: 'ask', allowedImages: [] });
  });
  afterEach(() => accountsStore.setState(INITIAL_ACCOUNTS_FIELDS));

  const quoteOf = (html: string) => {
    state().openReply(thread, html, null, null);
    const body = state().prefillBodyHtml;
    return body.slice(body.indexOf('wrote:</em></p>') + 'wrote:</em></p>'.length, -'</blockquote>'.length);
  };

  it.each([
    ['a script', '<p>a</p><script>alert(1)</script>', '<p>a</p>'],
    ['an onerror handler', '<img src="cid:x" onerror="alert(1)" alt="i">', '<img src="cid:x" alt="i">'],
    ['a remote pixel', '<p>b</p><img src="https://t.example/p.gif" width="1">', '<p>b</p>'],
    ['a quoted signature marker', '<div data-pelory-signature="">Mallory</div>', '<div>Mallory</div>'],
  ])('drops %s', (_name, html, quoted) => {
    expect(quoteOf(html)).toBe(quoted);
  });

  it.each([
    ['allowed for this message', () => prefsStore.setState({ allowedImages: ['1:INBOX:42'] })],
    ['allowed always', () => prefsStore.setState({ remoteImages: 'always' })],
  ])('keeps a remote image %s', (_name, allow) => {
    allow();
    expect(quoteOf('<img src="https://x.example/a.png" alt="a">')).toBe('<img src="https://x.example/a.png" alt="a">');
  });
});

describe('composeFromActive', () => {
  it.each([
    ['the account entry', 1, null, null, null, '<p></p><p></p><div data-pelory-signature="">Ann</div>'],
    ['a per-address entry with an identity', 1, 'sales@me.com', 1, 'sales@me.com', '<p></p><p></p><div data-pelory-signature=""><b>Sales</b></div>'],
    ['an identity without signature takes the account one', 1, 'help@me.com', 1, 'help@me.com', '<p></p><p></p><div data-pelory-signature="">Ann</div>'],
    ['no active account: the first', null, null, null, null, '<p></p><p></p><div data-pelory-signature="">Ann</div>'],
    ['an account without signature', 2, null, null, null, '<p></p>'],
  ])('%s', (_name, activeAccountId, activeAddress, accountId, from, body) => {
    view.activeAccountId = activeAccountId;
    view.activeAddress = activeAddress;
    state().composeFromActive();
    expect(state()).toMatchObject({
      open: true,
      mode: 'new',
      inReplyToThread: null,
      prefillTo: '',
      prefillAccountId: accountId,
      prefillFromEmail: from,
      prefillBodyHtml: body,
    });
  });

  it('an address that is no shown entry of the account falls back to the account', () => {
    view.activeAddress = 'sales@me.com';
    view.entryAddresses = () => [];
    state().composeFromActive();
    expect(state()).toMatchObject({ prefillAccountId: null, prefillFromEmail: null });
  });

  it('with no account at all the body is empty', () => {
    view.accounts = [];
    state().composeFromActive();
    expect(state()).toMatchObject({ open: true, prefillAccountId: null, prefillBodyHtml: '<p></p>' });
  });
});

describe('opening and closing', () => {
  it('openComposeWith takes the given fields and files; every opening is newer than the last', () => {
    state().openComposeWith({ to: 'x@y.com', accountId: 2 });
    const first = state().openedAt;
    state().openComposeWith({
      subject: 'S',
      fromEmail: 'sales@me.com',
      attachments: [{ filename: 'a.pdf', path: '/t/a.pdf' }],
    });
    expect(state().openedAt).toBeGreaterThan(first);
    expect(state()).toMatchObject({
      prefillTo: '',
      prefillSubject: 'S',
      prefillBodyHtml: '<p></p>',
      prefillAccountId: null,
      prefillFromEmail: 'sales@me.com',
      prefillAttachments: [{ filename: 'a.pdf', path: '/t/a.pdf' }],
    });
  });

  it('reopenFromSnapshot brings every field back; close keeps the prefill; popped out survives an opening', () => {
    const snapshot: ComposeSnapshot = {
      to: 'a@b.c',
      cc: 'c@d.e',
      bcc: 'f@g.h',
      subject: 'S',
      bodyHtml: '<p>B</p>',
      attachments: [{ filename: 'f', path: '/f' }],
      accountId: 2,
      fromEmail: 'x@b.com',
      mode: 'replyAll',
      inReplyToThread: thread,
    };
    state().setPoppedOut(true);
    state().reopenFromSnapshot(snapshot);
    expect(state()).toMatchObject({
      poppedOut: true,
      mode: 'replyAll',
      inReplyToThread: thread,
      prefillTo: 'a@b.c',
      prefillCc: 'c@d.e',
      prefillBcc: 'f@g.h',
      prefillSubject: 'S',
      prefillBodyHtml: '<p>B</p>',
      prefillAttachments: [{ filename: 'f', path: '/f' }],
      prefillAccountId: 2,
      prefillFromEmail: 'x@b.com',
    });
    expect(isComposerActive()).toBe(true);
    state().setMinimized(true);
    expect(isComposerActive()).toBe(false);
    state().close();
    expect(state()).toMatchObject({ open: false, minimized: false, poppedOut: false, prefillSubject: 'S' });
    expect(isComposerActive()).toBe(false);
  });
});
