import { describe, expect, it } from 'vitest';
import {
  angleAddress,
  attachmentName,
  baseName,
  bodySearchText,
  emlDefaultPath,
  formatAttachmentSize,
  parseMailtoTarget,
} from '../../../src/domain/reader/readerText';

describe('reader texts', () => {
  it.each([
    ['Ann <ann@x.test>', '<ann@x.test>'],
    ['"Bo" <bo@x.test> <other@x.test>', '<bo@x.test>'],
    ['plain@x.test', ''],
    ['broken <ann@x.test', ''],
  ])('angleAddress(%s)', (text, out) => expect(angleAddress(text)).toBe(out));

  it.each([
    ['///', '___.eml'],
    ['', 'message.eml'],
    ['   ', 'message.eml'],
    ['Re: a/b? "c" <d> | e*f\\g', 'Re_ a_b_ _c_ _d_ _ e_f_g.eml'],
    ['x'.repeat(130), 'x'.repeat(120) + '.eml'],
  ])('emlDefaultPath(%j)', (subject, out) => expect(emlDefaultPath(subject)).toBe(out));

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [1_572_864, '1.5 MB'],
  ])('formatAttachmentSize(%d)', (bytes, out) => expect(formatAttachmentSize(bytes)).toBe(out));

  it.each([
    [null, 0, 'attachment-1'],
    ['', 2, 'attachment-3'],
    ['r.pdf', 0, 'r.pdf'],
  ])('attachmentName(%j, %d)', (name, index, out) => expect(attachmentName(name, index)).toBe(out));

  it.each([
    ['../../etc/passwd', 'passwd'],
    ['C:\\Users\\x\\evil.exe', 'evil.exe'],
    ['plain.txt', 'plain.txt'],
  ])('baseName(%s)', (name, out) => expect(baseName(name)).toBe(out));

  it.each([
    ['mailto:list@x.test?subject=Leave', { to: 'list@x.test', subject: 'Leave', body: 'unsubscribe' }],
    ['MAILTO:list@x.test', { to: 'list@x.test', subject: 'unsubscribe', body: 'unsubscribe' }],
    ['mailto:%20a%2Bb@x.test%20?body=stop%20it&subject=s?dropped', { to: 'a+b@x.test', subject: 's', body: 'stop it' }],
    ['mailto:bad%E0%A4%A@x.test', null],
  ])('parseMailtoTarget(%s)', (target, out) => expect(parseMailtoTarget(target)).toEqual(out));

  it.each([
    ['text', '<p>html</p>', 'text'],
    [null, '<p>Hello</p>\n<div>  big   <b>world</b></div>', 'Hello big world'],
    ['', '<br>', null],
    [null, null, null],
  ])('bodySearchText(%j, %j)', (text, html, out) => expect(bodySearchText(text, html)).toBe(out));
});
