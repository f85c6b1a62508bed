import { createHmac, webcrypto } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { hmacSha256Hex, sha256Hex } from '../../../src/domain/sync/sha256';

async function reference(text: string): Promise<string> {
  const digest = new Uint8Array(await webcrypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** A string of random code points: ASCII, two- and three-byte forms, astral characters and lone surrogates. */
function randomText(length: number, next: () => number): string {
  const ranges = [
    [0x20, 0x7e],
    [0x80, 0x7ff],
    [0x800, 0xffff],
    [0x10000, 0x10ffff],
  ];
  let out = '';
  for (let i = 0; i < length; i++) {
    const [lo, hi] = ranges[Math.floor(next() * ranges.length)];
    out += String.fromCodePoint(lo + Math.floor(next() * (hi - lo + 1)));
  }
  return out;
}

function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

describe('sha256Hex', () => {
  it.each([
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    [
      'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
      '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1',
    ],
    ['a'.repeat(1_000_000), 'cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0'],
  ])('the known vector of %#', (text, hash) => {
    expect(sha256Hex(text)).toBe(hash);
  });

  it('agrees with WebCrypto on random text of every length around the block edges', async () => {
    const next = seeded(20);
    // 55/56 and 63/64 bytes are where the padding spills into another block.
    const lengths = [1, 2, 27, 28, 31, 32, 54, 55, 56, 63, 64, 65, 119, 120, 300, 5000];
    for (const length of lengths) {
      const text = 'x'.repeat(length);
      expect(sha256Hex(text), `${length} bytes`).toBe(await reference(text));
    }
    for (let i = 0; i < 200; i++) {
      const text = randomText(Math.floor(next() * 150), next);
      expect(sha256Hex(text), JSON.stringify(text)).toBe(await reference(text));
    }
  });

  it('hashes a lone surrogate as U+FFFD, as the UTF-8 encoder writes it', async () => {
    expect(sha256Hex('a\ud800b')).toBe(await reference('a\ufffdb'));
  });
});

describe('hmacSha256Hex', () => {
  it.each([
    ['\x0b'.repeat(20), 'Hi There', 'b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7'],
    ['Jefe', 'what do ya want for nothing?', '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843'],
  ])('the known vector of %#', (key, text, mac) => {
    expect(hmacSha256Hex(key, text)).toBe(mac);
  });

  it('agrees with node on random keys and texts, keys longer than a block included', () => {
    const next = seeded(7);
    for (let i = 0; i < 100; i++) {
      const key = randomText(Math.floor(next() * 100), next).replace(/[\ud800-\udfff]/g, 'x');
      const text = randomText(Math.floor(next() * 150), next).replace(/[\ud800-\udfff]/g, 'y');
      expect(hmacSha256Hex(key, text), JSON.stringify([key, text])).toBe(createHmac('sha256', key).update(text).digest('hex'));
    }
  });
});
