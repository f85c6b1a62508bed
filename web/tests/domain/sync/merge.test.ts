import { describe, expect, it } from 'vitest';
import { groupHashes, mergeEntry, mergePendingEntries, type SyncEntry } from '../../../src/domain/sync';
import { entry, googleEntry, HASH_KEY } from './fixtures';

const X = entry();
const renamed = entry({ displayName: 'Ann Remote' });
const imapWith = (over: Partial<SyncEntry['imap']>) => ({ ...X.imap, ...over });
const withoutIdentities = (() => {
  const e = entry();
  delete (e as Partial<SyncEntry>).identities;
  return e;
})();
const ENTRIES = { perAddress: true, hidden: ['old@example.com'], names: {} };

interface Row {
  name: string;
  base: SyncEntry | null;
  local: SyncEntry;
  remote: SyncEntry;
  want: SyncEntry | null;
  dropBaseSecrets?: boolean;
}

const rows: Row[] = [
  { name: 'only the remote changed: taken', base: X, local: X, remote: renamed, want: renamed },
  { name: 'only the local changed: nothing', base: X, local: renamed, remote: X, want: null },
  {
    name: 'both changed: local kept',
    base: X,
    local: renamed,
    remote: entry({ displayName: 'Other' }),
    want: null,
  },
  { name: 'no base: what the service holds wins', base: null, local: renamed, remote: X, want: X },
  {
    name: 'each side its own group: remote signature joins the local name',
    base: X,
    local: renamed,
    remote: entry({ signatureHtml: '<p>B</p>' }),
    want: entry({ displayName: 'Ann Remote', signatureHtml: '<p>B</p>' }),
  },
  {
    name: 'a group absent on the remote is not taken',
    base: entry({ identities: [{ email: 'alias@example.com' }] }),
    local: entry({ identities: [{ email: 'alias@example.com' }] }),
    remote: withoutIdentities,
    want: null,
  },
  {
    name: 'a group only the remote has is taken',
    base: X,
    local: X,
    remote: entry({ addressEntries: ENTRIES }),
    want: entry({ addressEntries: ENTRIES }),
  },
  {
    name: 'Google guard: servers without the sign-in are not taken, the name is',
    base: googleEntry(),
    local: googleEntry(),
    remote: entry({ displayName: 'New', imap: imapWith({ host: 'other.example.com', password: '' }), smtp: { ...X.smtp!, password: '' } }),
    want: googleEntry({ displayName: 'New' }),
  },
  {
    name: 'secrets: a new remote password alone is taken',
    base: X,
    local: X,
    remote: entry({ imap: imapWith({ password: 'newer' }) }),
    want: entry({ imap: imapWith({ password: 'newer' }) }),
  },
  {
    name: 'secrets: taking the servers keeps the local passwords',
    base: entry({ imap: imapWith({ password: 'old' }) }),
    local: entry({ imap: imapWith({ password: 'new' }) }),
    remote: entry({ imap: imapWith({ host: 'mail.example.com', password: 'old' }) }),
    want: entry({ imap: imapWith({ host: 'mail.example.com', password: 'new' }) }),
  },
  {
    name: 'secrets: a local password change is not overwritten by an old remote one',
    base: entry({ imap: imapWith({ password: 'old' }) }),
    local: entry({ imap: imapWith({ password: 'new' }) }),
    remote: entry({ imap: imapWith({ password: 'old' }), displayName: 'Renamed' }),
    want: entry({ imap: imapWith({ password: 'new' }), displayName: 'Renamed' }),
  },
  {
    name: 'secrets: taking a new remote sending mode keeps its key, which this side never had',
    base: X,
    local: entry({ imap: imapWith({ password: 'changed here' }) }),
    remote: entry({ sendingMode: 'resend', smtp: undefined, resend: { apiKey: 're_key', fromAddress: 'ann@example.com' } }),
    want: entry({
      imap: imapWith({ password: 'changed here' }),
      sendingMode: 'resend',
      smtp: undefined,
      resend: { apiKey: 're_key', fromAddress: 'ann@example.com' },
    }),
  },
  {
    name: 'secrets: a password this side lost is taken from the remote, even unchanged there',
    base: X,
    local: entry({ imap: imapWith({ password: undefined }) }),
    remote: X,
    want: X,
  },
  {
    name: 'secrets: a remote change with a password it lacks keeps the one held here',
    base: X,
    local: X,
    remote: entry({ imap: imapWith({ password: 'newer' }), smtp: { ...X.smtp!, password: undefined } }),
    want: entry({ imap: imapWith({ password: 'newer' }) }),
  },
  {
    name: 'secrets: new remote servers and passwords, one of them lacking there: the one held here stays',
    base: X,
    local: X,
    remote: entry({
      imap: imapWith({ host: 'mail.example.com', password: 'newer' }),
      smtp: { ...X.smtp!, host: 'out.example.com', password: undefined },
    }),
    want: entry({ imap: imapWith({ host: 'mail.example.com', password: 'newer' }), smtp: { ...X.smtp!, host: 'out.example.com' } }),
  },
  {
    name: 'secrets: a base without a secrets hash (unknown here) takes the service’s password',
    base: X,
    local: X,
    remote: entry({ imap: imapWith({ password: 'newer' }) }),
    want: entry({ imap: imapWith({ password: 'newer' }) }),
    dropBaseSecrets: true,
  },
];

describe('mergeEntry', () => {
  it.each(rows)('$name', async ({ base, local, remote, want, dropBaseSecrets }) => {
    const record = base ? await groupHashes(base, HASH_KEY) : undefined;
    if (record && dropBaseSecrets) delete record.secrets;
    expect(await mergeEntry(record, local, remote, HASH_KEY)).toEqual(want);
  });

  it('does not share objects with the remote entry', async () => {
    const remote = entry({ identities: [{ email: 'alias@example.com' }] });
    const merged = await mergeEntry(await groupHashes(X, HASH_KEY), X, remote, HASH_KEY);
    remote.identities[0].email = 'changed@example.com';
    expect(merged?.identities).toEqual([{ email: 'alias@example.com' }]);
  });
});

describe('mergePendingEntries', () => {
  it('merges only pending, synced keys whose remote item has a different entry', async () => {
    const bob = entry({ email: 'bob@example.com' });
    const cy = entry({ email: 'cy@example.com' });
    const base = {
      'ann@example.com': await groupHashes(X, HASH_KEY),
      'bob@example.com': await groupHashes(bob, HASH_KEY),
      'cy@example.com': await groupHashes(cy, HASH_KEY),
    };
    const items = [
      { key: 'ANN@example.com', entry: renamed },
      { key: 'bob@example.com', entry: { ...bob, displayName: 'Bob Remote' } },
      { key: 'cy@example.com', deleted: true as const },
    ];
    const pending = new Set(['ann@example.com', 'cy@example.com']);
    const merged = await mergePendingEntries(items, [X, bob, cy], pending, base, new Set(), HASH_KEY);
    expect(merged).toEqual([renamed]);
    expect(await mergePendingEntries(items, [X], pending, base, new Set(['ann@example.com']), HASH_KEY)).toEqual([]);
  });
});
