import { describe, expect, it } from 'vitest';
import {
  forwardQuote,
  forwardSubject,
  htmlToText,
  normalizeOutgoingHtml,
  participantAddress,
  replyQuote,
  replySubject,
  signatureBlock,
  signatureToHtml,
  withSignature,
  type QuotedThread,
} from '../../../src/domain/compose';

const thread: QuotedThread = {
  id: 42,
  accountId: 1,
  folderId: 3,
  subject: 'Q3 & "plans"',
  snippet: 'See <you> soon',
  participants: ['Bob <bob@x.com>', 'ann@y.com'],
  lastMessageAt: Date.UTC(2026, 0, 5, 9, 30),
};

describe('subjects', () => {
  it.each([
    ['RE: plan', 'RE: plan', 'RE: plan'],
    ['Fwd: plan', 'Re: Fwd: plan', 'Fwd: plan'],
    ['Re: plan', 'Re: plan', 'Re: plan'],
    ['Fw: plan', 'Re: Fw: plan', 'Fw: plan'],
    ['Re:plan', 'Re: Re:plan', 'Fwd: Re:plan'],
    ['', 'Re: ', 'Fwd: '],
  ])('%j → reply %j, forward %j', (subject, reply, forward) => {
    expect(replySubject(subject)).toBe(reply);
    expect(forwardSubject(subject)).toBe(forward);
  });
});

it.each([
  ['Bob <bob@x.com>', 'bob@x.com'],
  ['  carol@z.com  ', 'carol@z.com'],
  ['"A <b>" < c@d.com >', 'b'],
  ['Dee <>', ''],
])('participantAddress(%j) = %j', (text, address) => {
  expect(participantAddress(text)).toBe(address);
});

describe('quote blocks', () => {
  const date = 'Jan 5, 2026, 9:30 AM';
  const tz = process.env.TZ;
  it.each([
    ['HTML as given', '<p onclick="x">hi</p>', 'ignored', '<p onclick="x">hi</p>'],
    ['text escaped with its line breaks', null, 'a < b\nc & d', '<p>a &lt; b<br>c &amp; d</p>'],
    ['snippet when there is no body', null, null, '<p>See &lt;you&gt; soon</p>'],
    ['snippet when both are empty', '', '', '<p>See &lt;you&gt; soon</p>'],
  ])('reply quotes the %s', (_name, html, text, quoted) => {
    process.env.TZ = 'UTC';
    try {
      expect(replyQuote(thread, html, text, null, 'en')).toBe(
        `<p></p><p></p><blockquote><p><em>On ${date}, Bob &lt;bob@x.com&gt; wrote:</em></p>${quoted}</blockquote>`,
      );
    } finally {
      process.env.TZ = tz;
    }
  });

  it('forward block: ten and nine hyphens, escaped header lines, no blockquote, signature first', () => {
    const out = forwardQuote({ ...thread, lastMessageAt: 0, participants: [] }, null, "it's", 'Ann', 'en');
    expect(out).toBe(
      '<p></p><p></p><div data-pelory-signature="">Ann</div>' +
        '<p><strong>---------- Forwarded message ---------</strong></p>' +
        '<p>From: Unknown<br>Date: <br>Subject: Q3 &amp; &quot;plans&quot;</p><p>it&#39;s</p>',
    );
  });
});

describe('signatures', () => {
  it.each([
    [null, ''],
    ['   \n ', ''],
    ['Ann\nCEO & co', 'Ann<br>CEO &amp; co'],
    ['  <b>Ann</b>  ', '<b>Ann</b>'],
    ['a < b', 'a &lt; b'],
    ['x <_tag>', 'x <_tag>'],
  ])('signatureToHtml(%j) = %j', (sig, html) => {
    expect(signatureToHtml(sig)).toBe(html);
  });

  it('a blank signature adds no block and no paragraph; a signature adds both', () => {
    expect(withSignature('<p></p>', '  ')).toBe('<p></p>');
    expect(signatureBlock('  ')).toBe('');
    expect(withSignature('<p></p>', 'Ann\nBee')).toBe('<p></p><p></p><div data-pelory-signature="">Ann<br>Bee</div>');
  });
});

describe('normalizeOutgoingHtml', () => {
  const wrap = (s: string) => `<div style="font-family:Arial, Helvetica, sans-serif;font-size:11pt">${s}</div>`;
  it.each([
    ['compact: empty paragraph keeps a line', true, '<p></p>', '<p style="margin:0"><br></p>'],
    ['compact: margin 0 already first', true, '<p style="margin: 0; color: red">x</p>', '<p style="margin: 0; color: red">x</p>'],
    ['compact: other style gets margin first', true, '<p style="color: red">x</p>', '<p style="margin:0;color: red">x</p>'],
    ['compact: STYLE in capitals', true, '<P class="a" STYLE="color:red">x</P>', '<P class="a" STYLE="margin:0;color:red">x</P>'],
    ['compact: margin 0px is not zero margin', true, '<p style="margin:0px">x</p>', '<p style="margin:0;margin:0px">x</p>'],
    ['compact: data-style is no style', true, '<p data-style="x">y</p>', '<p data-style="x" style="margin:0">y</p>'],
    ['compact: pre and param untouched', true, '<pre>a</pre><param>', '<pre>a</pre><param>'],
    ['normal: paragraphs outside tables untouched', false, '<p>a</p><p></p>', '<p>a</p><p></p>'],
    [
      'normal: paragraphs in a table only, across lines and letter case',
      false,
      '<p>a</p><TABLE>\n<tr><td><p>b</p><p></p></td></tr></Table><p>c</p>',
      '<p>a</p><TABLE>\n<tr><td><p style="margin:0">b</p><p style="margin:0"></p></td></tr></Table><p>c</p>',
    ],
    [
      'compact and table: the table pass keeps the compact margin',
      true,
      '<table><tr><td><p></p></td></tr></table>',
      '<table><tr><td><p style="margin:0"><br></p></td></tr></table>',
    ],
    ['headings and cells untouched', true, '<h1>t</h1><td>c</td>', '<h1>t</h1><td>c</td>'],
  ])('%s', (_name, compact, html, out) => {
    expect(normalizeOutgoingHtml(html, compact)).toBe(wrap(out));
  });
});

describe('htmlToText', () => {
  it.each([
    ['two paragraphs', '<p>A</p><p>B</p>', 'A\nB'],
    ['entities decoded once', '<p>a&amp;nbsp;b &lt;c&gt; &quot;d&#39; &apos;e &nbsp;f &copy;</p>', 'a&nbsp;b <c> "d\' \'e  f &copy;'],
    ['style and script dropped with content', '<style>p{}</style>x<SCRIPT>y()</script >z<script>a</style>b', 'xzab'],
    ['line breaks and cells', 'a<br>b<br/>c<BR />d<table><tr><td>1</td><th>2</th></tr></table>', 'a\nb\nc\nd1 2'],
    ['blanks around line feeds and runs of feeds', '<div> a \t</div>\n\n\n<li>b</li><h3>c</h3><blockquote>d</blockquote>', 'a\n\nb\nc\nd'],
    ['signature block', '<div data-pelory-signature=""><b>Ann</b><br>CEO</div>', 'Ann\nCEO'],
  ])('%s', (_name, html, text) => {
    expect(htmlToText(html)).toBe(text);
  });
});
