import { describe, expect, it } from 'vitest';
import {
  addressDomain,
  fillPlaceholders,
  interpretDiscovery,
  offeredSignIn,
  providerForDomain,
  providerForMx,
  resolvePreset,
  type DomainRecognition,
} from '../../../src/domain/setup';
import type { DiscoveredServer, DiscoveryResult } from '../../../src/types/ipc';

describe('addressDomain', () => {
  it.each([
    ['  Ann@Example.COM ', 'example.com'],
    ['a@b.example.org.', 'b.example.org'],
    ['a@b@c.example', null],
    ['a@host', null],
    ['@example.com', null],
    ['a@.', null],
    ['a b@example.com', null],
    ['<a@example.com>', null],
    ['a@example.com, b@example.com', null],
    ['', null],
  ])('%j -> %j', (text, domain) => {
    expect(addressDomain(text)).toBe(domain);
  });
});

describe('providerForDomain', () => {
  it.each([
    ['GMAIL.com', 'google'],
    ['me.com', 'icloud'],
    ['yahoo.co.uk', 'yahoo'],
    ['yahoo.de', 'yahoo'],
    ['outlook.fr', 'microsoft'],
    ['hotmail.co.jp', 'microsoft'],
    ['live.com.au', 'microsoft'],
    ['yahoo.info', null],
    ['outlook.co.uk.x', null],
    ['yahoo.co.u', null],
    ['myyahoo.com', null],
    ['outlook.example.com', null],
    ['example.com', null],
  ])('%s -> %j', (domain, key) => {
    expect(providerForDomain(domain)).toBe(key);
  });
});

describe('providerForMx', () => {
  it.each([
    [['aspmx.l.google.com.'], 'google'],
    [[' ALT1.ASPMX.L.GOOGLE.COM '], 'google'],
    [['example-com.mail.protection.outlook.com'], 'microsoft'],
    [['mx01.mail.icloud.com'], 'icloud'],
    [['mta5.am0.yahoodns.net'], 'yahoo'],
    [['google.com'], 'google'],
    [['notgoogle.com'], null],
    [['mx.example.com', 'aspmx.l.google.com'], null],
    [[''], null],
    [[], null],
  ])('%j -> %j', (mx, key) => {
    expect(providerForMx(mx)).toBe(key);
  });
});

const srv = (host: string, port: number, security: DiscoveredServer['security'] = 'ssl', username: string | null = null) => ({
  host,
  port,
  security,
  username,
});

function result(over: Partial<DiscoveryResult> = {}): DiscoveryResult {
  return { mx: [], autoconfig: { imap: null, smtp: null }, srv: { imap: null, smtp: null }, ...over };
}

describe('interpretDiscovery', () => {
  it('a hosted provider by its first MX wins over autoconfig', () => {
    const r = result({ mx: ['aspmx.l.google.com'], autoconfig: { imap: srv('imap.x.test', 993), smtp: null } });
    expect(interpretDiscovery('x.test', r)).toEqual({ domain: 'x.test', host: 'google', preset: null });
  });

  it('autoconfig outranks SRV per direction; user names only when given', () => {
    const r = result({
      autoconfig: { imap: srv('imap.x.test', 993, 'ssl', '%EMAILLOCALPART%'), smtp: null },
      srv: { imap: srv('srv-imap.x.test', 143, 'starttls'), smtp: srv('srv-smtp.x.test', 587, 'starttls', '') },
    });
    expect(interpretDiscovery('x.test', r).preset).toEqual({
      name: 'x.test',
      imap: { host: 'imap.x.test', port: 993, security: 'ssl', username: '%EMAILLOCALPART%' },
      smtp: { host: 'srv-smtp.x.test', port: 587, security: 'starttls' },
    });
  });

  it('a direction found nowhere takes the "mail." guess; nothing found gives no preset', () => {
    const one = interpretDiscovery('x.test', result({ srv: { imap: srv('in.x.test', 993), smtp: null } }));
    expect(one.preset?.smtp).toEqual({ host: 'mail.x.test', port: 465, security: 'ssl' });
    expect(interpretDiscovery('x.test', result())).toEqual({ domain: 'x.test', host: null, preset: null });
  });

  it('a server that would send the password in the clear counts as not found', () => {
    const plain = result({
      autoconfig: { imap: srv('imap.x.test', 143, 'none'), smtp: srv('smtp.x.test', 25, 'none') },
      srv: { imap: srv('secure.x.test', 993), smtp: null },
    });
    expect(interpretDiscovery('x.test', plain).preset).toEqual({
      name: 'x.test',
      imap: { host: 'secure.x.test', port: 993, security: 'ssl' },
      smtp: { host: 'mail.x.test', port: 465, security: 'ssl' },
    });
    const onlyPlain = result({ autoconfig: { imap: srv('imap.x.test', 143, 'none'), smtp: null } });
    expect(interpretDiscovery('x.test', onlyPlain).preset).toBeNull();
  });
});

describe('resolvePreset', () => {
  const found: DomainRecognition = {
    domain: 'x.test',
    host: null,
    preset: { name: 'x.test', imap: srv('found.x.test', 993), smtp: srv('found.x.test', 465) } as never,
  };
  const google: DomainRecognition = { domain: 'x.test', host: 'google', preset: null };
  it.each([
    ['the recognised provider', 'a@x.test', google, 'imap.gmail.com', 'Google'],
    ['the discovered preset', 'a@X.test', found, 'found.x.test', 'x.test'],
    ['a recognition of another domain is ignored', 'a@y.test', found, 'mail.y.test', 'y.test'],
    ['a recognition that found nothing falls back', 'a@x.test', { domain: 'x.test', host: null, preset: null }, 'mail.x.test', 'x.test'],
    ['the table without a recognition', 'a@FastMail.com', null, 'imap.fastmail.com', 'FastMail'],
  ])('%s', (_name, email, recognition, imapHost, name) => {
    const preset = resolvePreset(email, recognition);
    expect(preset?.imap.host).toBe(imapHost);
    expect(preset?.name).toBe(name);
  });

  it('no at sign, no preset', () => {
    expect(resolvePreset('ann', null)).toBeNull();
  });
});

describe('fillPlaceholders', () => {
  it.each([
    [null, ' ann@x.test ', ' ann@x.test '],
    ['', 'ann@x.test', 'ann@x.test'],
    ['%EMAILLOCALPART%', '  ann@x.test  ', 'ann'],
    ['%EMAILADDRESS%', ' ann@x.test', 'ann@x.test'],
    ['%EMAILDOMAIN%\\%EMAILLOCALPART%', 'a@b@x.test', 'x.test\\a@b'],
    ['%EMAILLOCALPART%.%EMAILDOMAIN%', 'ann', '.ann'],
    ['%USER%-%EMAILLOCALPART%', 'ann@x.test', '%USER%-ann'],
  ])('%j with %j -> %j', (template, email, filled) => {
    expect(fillPlaceholders(template, email)).toBe(filled);
  });
});

describe('offeredSignIn', () => {
  const open = { google: { domains: [] }, microsoft: { domains: [] } };
  it.each([
    ['a Gmail address', open, 'ann@gmail.com', 'imap.gmail.com', 'google'],
    ['a custom domain on Google\'s IMAP host', open, 'ann@corp.test', 'IMAP.gmail.com ', 'google'],
    ['a custom domain elsewhere, even with an open Google list', open, 'ann@corp.test', 'mail.corp.test', null],
    ['Google listing other domains only', { google: { domains: ['corp.test'] } }, 'ann@gmail.com', 'imap.gmail.com', null],
    ['Microsoft\'s earlier IMAP host', open, 'ann@corp.test', 'imap-mail.outlook.com', 'microsoft'],
    ['a regional Hotmail domain', open, 'ann@hotmail.de', 'mail.example', 'microsoft'],
    ['no Microsoft description', { google: { domains: [] } }, 'ann@outlook.com', 'outlook.office365.com', null],
  ])('%s', (_name, descriptions, email, host, offered) => {
    expect(offeredSignIn(descriptions, email, host)).toBe(offered);
  });
});
