import { describe, expect, it } from 'vitest';
import {
  buildScheduledPayload,
  customTimeDefault,
  extractInlineImages,
  formatMailbox,
  isTransientSendError,
  nextMondayMorning,
  outboxEditPrefill,
  parseLocalDateTime,
  pickReplyIdentity,
  presetHint,
  resolveSendAs,
  schedulePresets,
  serverKeepsSentCopy,
  splitAddressList,
} from '../../../src/domain/compose';

describe('isTransientSendError', () => {
  it.each([
    // the back end's texts of an outage
    ['smtp: send: Connection error: could not resolve to any supported address', true],
    ['smtp: send: Connection error: connect: Cannot assign requested address', true],
    ['smtp: send: Connection error: connection refused', true],
    ['smtp: send: Connection error: connect: Network is unreachable', true],
    ['smtp: send: Connection error: connection timed out', true],
    ['smtp: send: network error: connection closed', true],
    ['smtp: send: network error: read: connection reset by peer', true],
    ['smtp: send: transient error (421): 4.3.2 Service not available', true],
    ['smtp: send: transient error (451): 4.1.8 Sender address rejected: Domain not found', true],
    ['http: request to https://oauth2.googleapis.com/token failed: Could not resolve host: oauth2.googleapis.com', true],
    ['resend: http: error sending request for url (https://api.resend.com/emails)', true],
    ['smtp: relay: timed-out waiting', true],
    ['smtp: relay: timedout', true],
    ['something unexpected eof', true],
    // permanent
    ['smtp: send: permanent error (535): 5.7.8 Authentication credentials invalid', false],
    ['smtp: send: permanent error (550): 5.1.1 <x@y>: Recipient address rejected', false],
    ['smtp: send: tls error: certificate verify failed (unable to get local issuer certificate)', false],
    ['resend: 401 Unauthorized: {"message":"API key is invalid"}', false],
    ['Error: Resend API key is missing', false],
    ['Error: SMTP configuration is incomplete', false],
    ['Error: SMTP password is missing', false],
    ['Error: al@x.com is not a send-as address of ann@x.com', false],
    ['This account is paused. Resume it in Settings > Accounts.', false],
    ['Error: active account not found', false],
    ['smtp: parse to: invalid mailbox', false],
    ['smtp: send: permanent error (554): 5.7.1 message rejected as spam', false],
  ])('%s → %s', (text, transient) => {
    expect(isTransientSendError(text, true)).toBe(transient);
  });

  it('is transient whatever the text while offline, and reads Error objects', () => {
    expect(isTransientSendError('smtp: send: permanent error (535): auth', false)).toBe(true);
    expect(isTransientSendError(new Error('SMTP password is missing'), true)).toBe(false);
    expect(isTransientSendError(new Error('socket hang up: connection reset'), true)).toBe(true);
  });
});

describe('From and send-as', () => {
  it.each([
    ['Doe, Jane', 'j@x.com', '"Doe, Jane" <j@x.com>'],
    ['  Jane Doe ', 'j@x.com', 'Jane Doe <j@x.com>'],
    ['j@x.com', 'j@x.com', 'j@x.com'],
    ['', 'j@x.com', 'j@x.com'],
    [null, 'j@x.com', 'j@x.com'],
    ['A\\B "C"', 'j@x.com', '"A\\\\B \\"C\\"" <j@x.com>'],
    ['Jane: CEO', 'j@x.com', '"Jane: CEO" <j@x.com>'],
  ])('formatMailbox(%j, %j) = %s', (name, address, out) => {
    expect(formatMailbox(name, address)).toBe(out);
  });

  const ids = [
    { email: 'Sales@X.com', display_name: 'Sales' },
    { email: 'help@x.com', display_name: null },
  ];
  it.each([
    [null, null],
    ['  ', null],
    [' ANN@x.com ', null],
    ['sales@x.com', 'Sales@X.com'],
    [' HELP@X.COM', 'help@x.com'],
  ])('resolveSendAs(%j) = %j', (from, email) => {
    expect(resolveSendAs('ann@x.com', ids, from)?.email ?? null).toBe(email);
  });

  it('an address that is no identity fails the send with its own words', () => {
    expect(() => resolveSendAs('Ann@x.com', ids, 'Gone@x.com')).toThrow('Gone@x.com is not a send-as address of Ann@x.com');
  });

  it.each([
    ['To: "Sales" <SALES@x.com>, bob@y.com', 'Sales@X.com'],
    ['help@x.com; sales@x.com', 'Sales@X.com'], // identity order decides
    ['sales@x.com, Ann@X.com', null], // the own address wins
    ["'help@x.com'", 'help@x.com'],
    ['nobody@y.com', null],
    [null, null],
  ])('pickReplyIdentity(%j) = %j', (text, out) => {
    expect(pickReplyIdentity(' ann@x.com ', ids, text)).toBe(out);
  });
});

describe('serverKeepsSentCopy', () => {
  it.each([
    ['smtp', ' SMTP.Gmail.com ', true],
    ['smtp', 'smtp.googlemail.com', true],
    ['smtp', 'smtp.example.com', false],
    ['smtp', null, false],
    ['resend', 'smtp.gmail.com', false],
  ])('%s via %j → %s', (mode, host, keeps) => {
    expect(serverKeepsSentCopy({ smtp_mode: mode, smtp_host: host })).toBe(keeps);
  });
});

it('splitAddressList drops empty entries around semicolons and commas', () => {
  expect(splitAddressList(' a@x.com ;; Bob <b@y.com>, ')).toEqual(['a@x.com', 'Bob <b@y.com>']);
  expect(splitAddressList('')).toEqual([]);
});

describe('splitAddressList keeps a separator inside a quoted name or angle brackets', () => {
  it.each([
    ['"Doe, Jane" <j@x.com>', ['"Doe, Jane" <j@x.com>']],
    ['"Doe, Jane" <j@x.com>, k@x.com', ['"Doe, Jane" <j@x.com>', 'k@x.com']],
    ['"Doe; Jane" <j@x.com>; k@x.com', ['"Doe; Jane" <j@x.com>', 'k@x.com']],
    ['"Say \\"hi, all\\"" <h@x.com>, k@x.com', ['"Say \\"hi, all\\"" <h@x.com>', 'k@x.com']],
    ['"back\\\\", k@x.com', ['"back\\\\"', 'k@x.com']],
    ['<"odd,local"@x.com>, k@x.com', ['<"odd,local"@x.com>', 'k@x.com']],
    ['Jane <j,@x.com>, k@x.com', ['Jane <j,@x.com>', 'k@x.com']],
    ['Jane <j@x.com>, Bob <b@x.com>', ['Jane <j@x.com>', 'Bob <b@x.com>']],
    ['"Doe, Jane" <j@x.com>, ', ['"Doe, Jane" <j@x.com>']],
  ])('%j → %j', (text, parts) => {
    expect(splitAddressList(text)).toEqual(parts);
  });
});

describe('splitAddressList keeps a comment whole and takes a group apart', () => {
  it.each([
    ['j@x.com (Doe, Jane), b@y.com', ['j@x.com (Doe, Jane)', 'b@y.com']],
    ['j@x.com (a (nested; one) \\) b), k@x.com', ['j@x.com (a (nested; one) \\) b)', 'k@x.com']],
    ['list: a@x.com, b@y.com;', ['a@x.com', 'b@y.com']],
    ['list: a@x.com, Bob <b@y.com>; c@z.com', ['a@x.com', 'Bob <b@y.com>', 'c@z.com']],
    ['undisclosed-recipients:;', []],
    ['"Team: A" <a@x.com>, b@y.com', ['"Team: A" <a@x.com>', 'b@y.com']],
    ['a@[IPv6:::1], b@y.com', ['a@[IPv6:::1]', 'b@y.com']],
  ])('%j → %j', (text, parts) => {
    expect(splitAddressList(text)).toEqual(parts);
  });
});

describe('extractInlineImages', () => {
  const files = [{ filename: 'a.pdf', path: '/a.pdf' }];
  it('numbers images in order after the files, rewriting only the URL', () => {
    const html =
      '<p><img alt="x" src="data:image/png;base64,AAA=" width="20"></p>' +
      '<IMG SRC="data:image/PNG;base64,BBB=">' +
      '<img class="c" src="data:image/jpeg;base64,CCC=" />' +
      '<img src="data:image/png;base64,AAA=">';
    const out = extractInlineImages(html, files);
    expect(out.html).toBe(
      '<p><img alt="x" src="cid:img1@pelory" width="20"></p><IMG SRC="cid:img2@pelory">' +
        '<img class="c" src="cid:img3@pelory" /><img src="cid:img4@pelory">',
    );
    expect(out.attachments).toEqual([
      { filename: 'a.pdf', path: '/a.pdf' },
      { filename: 'image1.png', path: '', contentType: 'image/png', dataBase64: 'AAA=', contentId: 'img1@pelory' },
      { filename: 'image2.png', path: '', contentType: 'image/png', dataBase64: 'BBB=', contentId: 'img2@pelory' },
      { filename: 'image3.jpg', path: '', contentType: 'image/jpeg', dataBase64: 'CCC=', contentId: 'img3@pelory' },
      { filename: 'image4.png', path: '', contentType: 'image/png', dataBase64: 'AAA=', contentId: 'img4@pelory' },
    ]);
  });

  it.each([
    ["single quotes", "<img src='data:image/png;base64,AAA='>"],
    ['no base64', '<img src="data:image/svg+xml,%3Csvg%3E">'],
    ['a remote image', '<img src="https://x/y.png">'],
    ['another attribute', '<img data-src="data:image/png;base64,AAA=">'],
  ])('leaves %s alone and hands back the very list', (_name, html) => {
    const out = extractInlineImages(html, files);
    expect(out.html).toBe(html);
    expect(out.attachments).toBe(files);
  });

  it('names SVG images .svg', () => {
    expect(extractInlineImages('<img src="data:image/svg+xml;base64,PHN2Zz4=">', []).attachments[0].filename).toBe('image1.svg');
  });
});

describe('queued payload', () => {
  const draft = {
    fromEmail: ' al@x.com ',
    to: 'a@x.com; b@x.com',
    cc: '',
    bcc: 'c@x.com',
    subject: ' S ',
    bodyHtml: '<p></p><p><img src="data:image/png;base64,QUFB"></p>',
    text: 'T',
    attachments: [{ filename: 'r.pdf', path: '/r.pdf' }],
  };

  it('keeps its keys in order, From only when chosen, the body prepared for sending', () => {
    const p = buildScheduledPayload(draft, true);
    expect(Object.keys(p)).toEqual(['from', 'to', 'cc', 'bcc', 'subject', 'html', 'text', 'attachments']);
    expect(p).toMatchObject({ from: 'al@x.com', to: ['a@x.com', 'b@x.com'], cc: [], bcc: ['c@x.com'], subject: ' S ' });
    expect(p.html).toBe(
      '<div style="font-family:Arial, Helvetica, sans-serif;font-size:11pt"><p style="margin:0"><br></p>' +
        '<p style="margin:0"><img src="cid:img1@pelory"></p></div>',
    );
    expect(Object.keys(buildScheduledPayload({ ...draft, fromEmail: null }, false))[0]).toBe('to');
  });

  it('comes back into the composer whole: files as attachments, inline parts as data: URLs', () => {
    const p = buildScheduledPayload(draft, false);
    expect(outboxEditPrefill(JSON.parse(JSON.stringify(p)))).toEqual({
      to: 'a@x.com, b@x.com',
      cc: '',
      bcc: 'c@x.com',
      subject: ' S ',
      bodyHtml:
        '<div style="font-family:Arial, Helvetica, sans-serif;font-size:11pt"><p></p>' +
        '<p><img src="data:image/png;base64,QUFB"></p></div>',
      fromEmail: 'al@x.com',
      attachments: [{ filename: 'r.pdf', path: '/r.pdf' }],
    });
    expect(outboxEditPrefill({ to: 'nope' as unknown as string[] })).toMatchObject({ to: '', bodyHtml: '', fromEmail: null, attachments: [] });
  });
});

describe('schedule presets', () => {
  // 2026-06-01 is a Monday.
  it.each([
    ['Monday', 1, 7],
    ['Tuesday', 2, 6],
    ['Wednesday', 3, 5],
    ['Thursday', 4, 4],
    ['Friday', 5, 3],
    ['Saturday', 6, 2],
    ['Sunday', 7, 1],
  ])('on %s the next Monday morning is June %i + %i days at 08:00', (_day, date, ahead) => {
    const now = new Date(2026, 5, date, 14, 35);
    expect(nextMondayMorning(now)).toEqual(new Date(2026, 5, date + ahead, 8, 0));
    const [morning, afternoon, monday] = schedulePresets(now);
    expect(morning).toEqual({ label: 'Tomorrow morning', at: new Date(2026, 5, date + 1, 8, 0) });
    expect(afternoon).toEqual({ label: 'Tomorrow afternoon', at: new Date(2026, 5, date + 1, 13, 0) });
    expect(monday.label).toBe('Monday morning');
  });

  it('the custom field starts on the next whole hour; invalid values read as none', () => {
    expect(customTimeDefault(new Date(2026, 11, 31, 23, 35))).toBe('2027-01-01T00:00');
    expect(customTimeDefault(new Date(2026, 5, 1, 14, 35))).toBe('2026-06-01T15:00');
    expect(parseLocalDateTime('2026-06-01T15:00')).toEqual(new Date(2026, 5, 1, 15, 0));
    expect(parseLocalDateTime('2026-02-30T15:00')).toBeNull();
    expect(parseLocalDateTime('')).toBeNull();
    expect(presetHint(new Date(2026, 5, 1, 8, 0), 'en')).toBe('Mon 08:00 AM');
  });
});
