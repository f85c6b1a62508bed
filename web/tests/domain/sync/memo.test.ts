import { beforeEach, describe, expect, it, vi } from 'vitest';
import { GroupMemo, groupHashes, groupTexts, type SyncEntry } from '../../../src/domain/sync';
import * as sha256 from '../../../src/domain/sync/sha256';
import { entry, HASH_KEY } from './fixtures';

// Counts the keyed hashes the memo has computed; they still give their real values.
vi.mock('../../../src/domain/sync/sha256', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../../src/domain/sync/sha256')>();
  return { ...real, hmacSha256Hex: vi.fn(real.hmacSha256Hex) };
});
const hmacCalls = () => vi.mocked(sha256.hmacSha256Hex).mock.calls.length;

beforeEach(() => {
  vi.mocked(sha256.hmacSha256Hex).mockClear();
});

describe('GroupMemo', () => {
  it('keeps an entry’s groups for its copies: the service’s echo and a second collection are not built again', () => {
    const memo = new GroupMemo(HASH_KEY);
    const sent = entry();
    const texts = memo.textsOf(sent);
    const hashes = memo.hashesOf(sent);
    expect(memo.textsOf(structuredClone(sent))).toBe(texts);
    expect(memo.hashesOf(JSON.parse(JSON.stringify(sent)) as SyncEntry)).toBe(hashes);
    expect(hmacCalls()).toBe(1);
    expect(hashes).toEqual(groupHashes(sent, HASH_KEY));
  });

  it('keeps each secrets hash once per account: entries that differ elsewhere share it', () => {
    const memo = new GroupMemo(HASH_KEY);
    const renamed = entry({ displayName: 'Ann B.' });
    expect(memo.hashesOf(renamed).secrets).toBe(memo.hashesOf(entry()).secrets);
    expect(hmacCalls()).toBe(1);
    // The same passwords on another account are another hash.
    expect(memo.hashesOf(entry({ email: 'bob@example.com' })).secrets).not.toBe(memo.hashesOf(entry()).secrets);
    expect(hmacCalls()).toBe(2);
  });

  it('forgets an entry once it changes in place, so it never answers from before the change', () => {
    const memo = new GroupMemo(HASH_KEY);
    const changing = entry();
    const before = memo.textsOf(changing);
    changing.imap.password = 'changed';
    changing.displayName = 'Ann B.';
    const after = memo.textsOf(changing);
    expect(after).not.toBe(before);
    expect(after).toEqual(groupTexts(changing));
    expect(memo.hashesOf(changing)).toEqual(groupHashes(changing, HASH_KEY));
    expect(memo.same(changing, entry())).toBe(false);
    expect(memo.same(changing, structuredClone(changing))).toBe(true);
  });

  it('holds nothing beyond itself: a new run’s memo builds and hashes again, under its own key', () => {
    const first = new GroupMemo(HASH_KEY);
    const texts = first.textsOf(entry());
    const secrets = first.hashesOf(entry()).secrets;
    const next = new GroupMemo(HASH_KEY);
    expect(next.textsOf(entry())).not.toBe(texts);
    expect(next.hashesOf(entry()).secrets).toBe(secrets);
    expect(hmacCalls()).toBe(2);
    expect(new GroupMemo('another install').hashesOf(entry()).secrets).not.toBe(secrets);
  });
});
