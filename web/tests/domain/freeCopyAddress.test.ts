import { describe, expect, it } from 'vitest';
import { freeCopyAddress } from '../../src/domain/freeCopyAddress';

const accounts = (...emails: string[]) => emails.map((email) => ({ email }));

describe('freeCopyAddress', () => {
  it.each([
    ['the first free number', 'ann@example.com', accounts('ann@example.com'), 'ann+2@example.com'],
    ['+2 taken in another case', 'Ann@Example.com', accounts('ann@example.com', 'ANN+2@example.com'), 'Ann+3@Example.com'],
    ['only the first "@" splits', 'a@b@c', accounts('a@b@c'), 'a+2@b@c'],
    ['no "@": unchanged', 'not-an-address', accounts('not-an-address'), 'not-an-address'],
    [
      'all of +2 … +99 taken',
      'z@x.org',
      accounts(...Array.from({ length: 98 }, (_, i) => `z+${i + 2}@x.org`)),
      'z+copy@x.org',
    ],
  ])('%s', (_name, email, existing, expected) => {
    expect(freeCopyAddress(email, existing)).toBe(expected);
  });
});
