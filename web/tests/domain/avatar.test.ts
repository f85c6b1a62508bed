import { describe, expect, it } from 'vitest';
import { AVATAR_PALETTE, addressKey, colourForAddress, entryColour, initials } from '../../src/domain/avatar';

// FNV-1a then MurmurHash3's finaliser, written out with BigInt so the 32-bit arithmetic of the
// module is checked against plain integers.
function referenceIndex(key: string): number {
  const M = 2n ** 32n;
  let h = 0x811c9dc5n;
  for (const b of new TextEncoder().encode(key)) h = ((h ^ BigInt(b)) * 0x01000193n) % M;
  h ^= h >> 16n;
  h = (h * 0x85ebca6bn) % M;
  h ^= h >> 13n;
  h = (h * 0xc2b2ae35n) % M;
  h ^= h >> 16n;
  return Number(h % 10n);
}

describe('addressKey', () => {
  it.each([
    ['', ''],
    ['  Bob@Example.COM ', 'bob@example.com'],
    ['Alice <ALICE@Example.com>', 'alice@example.com'],
    ['"Ann" <>', '"ann" <>'],
    ['broken <a@b', 'broken <a@b'],
    ['x <a@b> y <c@d>', 'a@b'],
  ])('%j → %j', (text, key) => {
    expect(addressKey(text)).toBe(key);
  });
});

describe('colourForAddress', () => {
  it.each([
    ['alice@example.com', 0],
    ['Alice <ALICE@Example.com>', 0],
    ['', 3],
  ])('%j takes palette index %i', (text, index) => {
    expect(referenceIndex(addressKey(text))).toBe(index);
    expect(colourForAddress(text)).toBe(AVATAR_PALETTE[index]);
  });

  it('agrees with the reference over addresses with multi-byte characters', () => {
    for (const text of ['bob@example.com', 'zoë@exämple.org', 'иван@пример.рф', '用户@例子.中国', '😀@x.io', 'a'.repeat(300)]) {
      expect(colourForAddress(text)).toBe(AVATAR_PALETTE[referenceIndex(addressKey(text))]);
    }
  });
});

describe('entryColour', () => {
  it.each([
    [null, 'alice@example.com', AVATAR_PALETTE[0]],
    ['#5b8def', 'alice@example.com', AVATAR_PALETTE[0]],
    ['#5B8DEF', 'alice@example.com', AVATAR_PALETTE[0]],
    ['#C94A3B', 'alice@example.com', '#C94A3B'],
  ])('%j for %s → %s', (colour, address, out) => {
    expect(entryColour(colour, address)).toBe(out);
  });
});

describe('initials', () => {
  it.each([
    ['Ada Lovelace', 'ada@example.com', 'AL'],
    ['ada lovelace byron', 'a@b.io', 'AL'],
    // Without an address the name stands for it, so it gives no words of its own.
    ['Ada Lovelace', '', 'A'],
    ['Ada', 'ada@example.com', 'A'],
    ['"Lovelace, Ada" <ada@x.org>', null, 'LA'],
    ['123 !!!', 'zed@mail.example', 'ZM'],
    ['ada@example.com', 'ada@example.com', 'AE'],
    ['ADA@EXAMPLE.COM', 'ada@example.com', 'AE'],
    ['', 'postmaster', 'P'],
    ['', '@example.com', '?E'],
    ['', '', '?'],
    [null, null, '?'],
    ['Émile Zola', 'e@z.fr', 'ÉZ'],
    ['3M Company', 'info@3m.com', 'C'],
    ['𝒜lice 𝒷ob', 'a@b.io', '𝒜𝒷'],
    ['', '𝒜lice@x.io', '𝒜X'],
    ['<b>Bold</b> Name', 'b@x.io', 'BN'],
    ['ßtraße Ünter', 's@u.de', 'SSÜ'],
  ])('%j, %j → %j', (name, address, out) => {
    expect(initials(name, address)).toBe(out);
  });
});
