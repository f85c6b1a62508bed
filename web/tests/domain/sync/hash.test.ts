import { createHash, createHmac } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { fnv1aHash, groupHashes, groupTexts, keyedSecretHash, sameEntry } from '../../../src/domain/sync';
import { entry, HASH_KEY } from './fixtures';

describe('fnv1aHash', () => {
  it.each([
    ['', '811c9dc50'],
    ['abc', '1a47e90b3'],
    ['é', '6c0b6c441'],
    ['😀', 'cb31c4b82'], // two code units, each combined whole
  ])('%j → %s', (text, hash) => {
    expect(fnv1aHash(text)).toBe(hash);
  });
});

describe('group texts', () => {
  it('do not depend on the key order or spelling the service sent', () => {
    const local = entry({ addressEntries: { perAddress: true, hidden: ['b@x.org', 'a@x.org'], names: { 'é@x.org': 'E', 'z@x.org': 'Z' } } });
    // The same settings as another device serialised and the service sent back, keys in another order.
    const remote = JSON.parse(
      '{"paused":false,"addressColors":{},"identities":[],"sortOrder":3,' +
        '"smtp":{"password":"pw2","username":"ANN@example.com ","security":"ssl","port":"465","host":" SMTP.example.com"},' +
        '"sendingMode":"smtp","imap":{"password":"pw1","username":"","security":"ssl","port":993,"host":"imap.example.com"},' +
        '"color":" #5b8def","displayName":"Ann","email":"Ann@Example.com",' +
        '"addressEntries":{"names":{"z@x.org":"Z","é@x.org":"E"},"hidden":["a@x.org","b@x.org"],"perAddress":true}}',
    );
    expect(groupTexts(remote)).toEqual(groupTexts(local));
  });

  it('sort address names by code units, whatever the locale', () => {
    const texts = groupTexts(entry({ addressEntries: { perAddress: false, hidden: [], names: { 'é@x.org': 'E', 'z@x.org': 'Z' } } }));
    expect(texts.addressEntries).toBe('{"perAddress":false,"hidden":[],"names":{"z@x.org":"Z","é@x.org":"E"}}');
  });

  it('keep a username that is not the e-mail', () => {
    const texts = groupTexts(entry({ imap: { ...entry().imap, username: 'Ann.Login' } }));
    expect(texts.servers).toContain('"username":"Ann.Login"');
  });

  it('leave the optional groups out when the entry lacks them', () => {
    const bare = entry();
    delete (bare as Partial<typeof bare>).identities;
    (bare as unknown as Record<string, unknown>).addressColors = ['not', 'an', 'object'];
    bare.addressEntries = { hidden: [] } as never; // no perAddress: not valid
    expect(Object.keys(groupTexts(bare))).toEqual(['displayName', 'color', 'signature', 'servers', 'secrets']);
  });
});

describe('groupHashes', () => {
  it('keeps passwords out of every plain hash and in the keyed secrets hash', async () => {
    const a = await groupHashes(entry(), HASH_KEY);
    const b = await groupHashes(entry({ imap: { ...entry().imap, password: 'other' } }), HASH_KEY);
    const { secrets: sa, ...restA } = a;
    const { secrets: sb, ...restB } = b;
    expect(restA).toEqual(restB);
    expect(sa).not.toBe(sb);
    expect(sa).toMatch(/^[0-9a-f]{64}$/);
  });

  it('keys the secrets hash by the installation and the account, so it reveals no plain digest', async () => {
    const json = groupTexts(entry()).secrets!;
    const hashes = await groupHashes(entry(), HASH_KEY);
    expect(hashes.secrets).toBe(createHmac('sha256', HASH_KEY).update(JSON.stringify(['ann@example.com', json])).digest('hex'));
    expect(hashes.secrets).not.toBe(await keyedSecretHash('another install', 'ann@example.com', json));
    expect(hashes.secrets).not.toBe(await keyedSecretHash(HASH_KEY, 'bob@example.com', json));
    expect(hashes.secrets).not.toContain(fnv1aHash(json).slice(0, 8));
  });

  it('reads a base of the former unkeyed digest as changed', () => {
    // The former record: SHA-256 of [the cloud user id, the account, the JSON of the passwords], all of which the
    // database holds; given the same text where the id went, the keyed hash still differs.
    const json = groupTexts(entry()).secrets!;
    const former = createHash('sha256').update(JSON.stringify([HASH_KEY, 'ann@example.com', json])).digest('hex');
    expect(groupHashes(entry(), HASH_KEY).secrets).not.toBe(former);
  });
});

describe('sameEntry', () => {
  it.each([
    ['a password differs', { imap: { ...entry().imap, password: 'new' } }, false],
    ['the colour is spelled differently (not normalised)', { color: '#5b8def' }, false],
    ['only the order and pause state differ', { sortOrder: 7, paused: true }, true],
    ['only the signature whitespace differs', { signatureHtml: '  ' }, true],
    ['the e-mail differs only in case', { email: 'Ann@Example.com' }, true],
    ['another account with the same settings', { email: 'bob@example.com' }, false],
  ])('%s', (_name, over, same) => {
    expect(sameEntry(entry(), entry(over))).toBe(same);
  });

  it('ignores an optional group only one side has', () => {
    const remote = entry();
    delete (remote as Partial<typeof remote>).identities;
    expect(sameEntry(entry({ identities: [{ email: 'b@x.org' }] }), remote)).toBe(true);
    expect(sameEntry(entry({ identities: [{ email: 'b@x.org' }] }), entry())).toBe(false);
  });
});
