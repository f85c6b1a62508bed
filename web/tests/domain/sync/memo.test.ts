import { describe, expect, it } from 'vitest';
import { GroupMemo, groupHashes, sameEntry, type SyncEntry } from '../../../src/domain/sync';
import { entry, googleEntry, USER } from './fixtures';

const entries: [string, SyncEntry][] = [
  ['a password account', entry()],
  ['another account with the same passwords', entry({ email: 'bob@example.com' })],
  ['a changed password', entry({ imap: { ...entry().imap, password: 'new' } })],
  ['a Google sign-in', googleEntry()],
  ['no optional groups', (({ identities: _i, addressColors: _c, ...rest }) => rest as SyncEntry)(entry())],
];

describe('GroupMemo', () => {
  it('gives the hashes groupHashes gives, each account its own secrets hash', () => {
    const memo = new GroupMemo(USER);
    for (const [name, e] of entries) expect(memo.hashesOf(e), name).toEqual(groupHashes(e, USER));
    // Asked again, and for a copy (as the service echoes an entry back), the values stay.
    for (const [name, e] of entries) expect(memo.hashesOf(structuredClone(e)), name).toEqual(groupHashes(e, USER));
    expect(memo.hashesOf(entries[0][1]).secrets).not.toBe(memo.hashesOf(entries[1][1]).secrets);
  });

  it('does not give an entry changed since the old values', () => {
    const memo = new GroupMemo(USER);
    const changing = entry();
    memo.hashesOf(changing);
    changing.imap.password = 'changed';
    changing.displayName = 'Ann B.';
    expect(memo.hashesOf(changing)).toEqual(groupHashes(changing, USER));
    expect(memo.same(changing, entry())).toBe(false);
  });

  it('keys the secrets by its own user', () => {
    expect(new GroupMemo('user-2').hashesOf(entry()).secrets).toBe(groupHashes(entry(), 'user-2').secrets);
    expect(new GroupMemo('user-2').hashesOf(entry()).secrets).not.toBe(groupHashes(entry(), USER).secrets);
  });

  it('compares as sameEntry does', () => {
    const memo = new GroupMemo(USER);
    for (const [, a] of entries) {
      for (const [, b] of entries) expect(memo.same(a, b)).toBe(sameEntry(a, b));
    }
  });
});
