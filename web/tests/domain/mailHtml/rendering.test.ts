// @vitest-environment jsdom
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import {
  adaptColours,
  blockRemoteContent,
  contrastRatio,
  mailFrameDocument,
  mailLinkHref,
  isOpenableHref,
  parseCssColour,
  safeMailHtml,
  sanitizeMailHtml,
} from '../../../src/domain/mailHtml';

const require = createRequire(import.meta.url);
// jsdom's step "update the image data", where a browser starts fetching an image: it runs whenever an image gets
// its src, and fetches only for an image whose document is shown in a window.
const { implementation: ImageImpl } = require('jsdom/lib/jsdom/living/nodes/HTMLImageElement-impl.js') as {
  implementation: { prototype: { _updateTheImageData(this: ImageLike): void } };
};
interface ImageLike {
  _ownerDocument: { _defaultView: unknown };
  getAttributeNS(ns: null, name: string): string | null;
}

/** The srcs of the images that started loading while `run` ran. */
function imageLoadsDuring(run: () => unknown): string[] {
  const started: string[] = [];
  const original = ImageImpl.prototype._updateTheImageData;
  ImageImpl.prototype._updateTheImageData = function (this: ImageLike) {
    const src = this.getAttributeNS(null, 'src');
    if (this._ownerDocument._defaultView && src) started.push(src);
    original.call(this);
  };
  try {
    run();
  } finally {
    ImageImpl.prototype._updateTheImageData = original;
  }
  return started;
}

describe('sanitizeMailHtml', () => {
  it.each([
    ['a script', '<p>hi</p><script>alert(1)</script>', /<script/i],
    ['an iframe', '<iframe src="https://x.test"></iframe><p>x</p>', /<iframe/i],
    ['an object and an embed', '<object data="x"></object><embed src="x">', /<object|<embed/i],
    ['an onclick attribute', '<p onclick="alert(1)">x</p>', /onclick/i],
    ['an onerror attribute', '<img src="data:image/png;base64,AA" onerror="alert(1)">', /onerror/i],
    ['a data-* attribute', '<p data-track="1">x</p>', /data-track/i],
    ['a style element', '<style>p{color:red}</style><p>x</p>', /<style|color:red/i],
    ['a javascript: link', '<a href="javascript:alert(1)">x</a>', /javascript:/i],
    ['a link target', '<a href="https://x.test" target="_top">x</a>', /target=/i],
    ['the href of an SVG link', '<svg><a href="page.html"><text>x</text></a></svg>', /href=/i],
    ['the xlink:href of an SVG link', '<svg><a xlink:href="https://x.test/"><text>x</text></a></svg>', /href=/i],
    ['the href of a MathML element', '<math><mi href="page.html">x</mi></math>', /href=/i],
  ])('drops %s', (_name, html, forbidden) => {
    expect(sanitizeMailHtml(html)).not.toMatch(forbidden);
  });

  it('keeps inline styles, links, images and svg', () => {
    const out = sanitizeMailHtml(
      '<p style="color: red">x</p><a href="https://x.test/">l</a><img alt="a" src="https://x.test/i.png"><svg><circle r="1"></circle></svg>',
    );
    expect(out).toContain('style="color: red"');
    expect(out).toContain('href="https://x.test/"');
    expect(out).toContain('src="https://x.test/i.png"');
    expect(out).toContain('<circle');
  });
});

describe('blockRemoteContent', () => {
  it('blocks two remote images and a pixel: the pixel goes, the images keep their alt text', () => {
    const { html, blocked } = blockRemoteContent(
      '<img src="https://a.test/1.png" alt="Logo"><img srcset="HTTP://a.test/2.png 2x" alt="Hero"><img src="https://t.test/p.gif">',
    );
    expect(blocked).toBe(3);
    expect(html).toBe('<img alt="Logo"><img alt="Hero">');
  });

  it.each([
    ['a data: image stays', '<img src="data:image/png;base64,AA" alt="">', '<img src="data:image/png;base64,AA" alt="">', 0],
    ['a remote second srcset candidate', '<img src="data:image/png;base64,AA" srcset="data:x 1x, https://t.test/2x.png 2x" alt="a">', '<img src="data:image/png;base64,AA" alt="a">', 1],
    ['source src and srcset (not counted)', '<picture><source srcset="https://a.test/x.webp"><source src="http://a.test/y"></picture>', '<picture><source><source></picture>', 0],
    ['video src and poster (not counted)', '<video src="https://a.test/v.mp4" poster="https://a.test/p.jpg"></video>', '<video></video>', 0],
    ['audio src', '<audio src="http://a.test/a.mp3"></audio>', '<audio></audio>', 0],
    ['link elements', '<link rel="stylesheet" href="https://a.test/s.css"><p>x</p>', '<p>x</p>', 0],
    ['a relative image stays', '<img src="cat.png" alt="c">', '<img src="cat.png" alt="c">', 0],
    ['the remote style of a blocked image', '<img src="https://a.test/1.png" alt="L" style="background:url(https://t.test/bg.png)">', '<img alt="L" style="background:none">', 1],
    ['an SVG image and filter image', '<svg><image href="https://t.test/a.png"></image><filter><feImage xlink:href="http://t.test/b.png"></feImage></filter><image href="data:image/png;base64,AA"></image></svg>', '<svg><image></image><filter><feImage></feImage></filter><image href="data:image/png;base64,AA"></image></svg>', 2],
    ['a remote background attribute (left to the content policy, counted)', '<table background="https://t.test/bg.png"><tbody><tr><td background="bg.png">x</td></tr></tbody></table>', '<table background="https://t.test/bg.png"><tbody><tr><td background="bg.png">x</td></tr></tbody></table>', 1],
  ])('%s', (_name, input, output, count) => {
    expect(blockRemoteContent(input)).toEqual({ html: output, blocked: count });
  });

  it.each([
    ['background-image: url(https://t.test/bg.png); color: red', 'background-image: none; color: red'],
    ["background: URL( 'http://t.test/a.png' ) no-repeat", 'background: none no-repeat'],
    ['background: url(data:image/png;base64,AA)', 'background: url(data:image/png;base64,AA)'],
  ])('style %s', (style, expected) => {
    const { html } = blockRemoteContent(`<div style="${style}">x</div>`);
    expect(new DOMParser().parseFromString(html, 'text/html').querySelector('div')!.getAttribute('style')).toBe(expected);
  });

  it('never lets an image in the input start loading in the live page', () => {
    const input = '<img src="https://t.test/p.gif"><p><img alt="a" src="https://t.test/a.png"></p>';
    // The observer sees an image that a detached element of the live page would fetch.
    expect(imageLoadsDuring(() => (document.createElement('div').innerHTML = input))).toEqual(['https://t.test/p.gif', 'https://t.test/a.png']);
    for (const run of [() => blockRemoteContent(input), () => sanitizeMailHtml(input), () => safeMailHtml(input, false)])
      expect(imageLoadsDuring(run)).toEqual([]);
  });
});

describe('safeMailHtml', () => {
  it.each([
    [false, '<p>x</p>'],
    [true, '<p>x</p><img src="https://t.test/p.gif">'],
  ])('showRemote %s', (showRemote, expected) => {
    expect(safeMailHtml('<p onclick="x()">x</p><script>1</script><img src="https://t.test/p.gif">', showRemote)).toBe(expected);
  });
});

describe('the frame document', () => {
  const input = {
    body: '<p>Hello</p>',
    colours: { text: 'rgb(20, 20, 20)', background: 'rgb(255, 255, 255)', link: 'rgb(0, 100, 200)' },
    bottomInset: 64,
    fonts: { latinExt: 'pelory://app/assets/ext.woff2', latin: 'pelory://app/assets/latin.woff2' },
  };

  it.each([
    [false, "default-src 'none'; img-src data:; media-src data:; style-src 'unsafe-inline'; font-src pelory://app"],
    [true, "default-src 'none'; img-src data: https:; media-src data: https:; style-src 'unsafe-inline'; font-src pelory://app"],
  ])('begins its head with the content policy (remote shown: %s)', (showRemote, policy) => {
    const doc = mailFrameDocument({ ...input, showRemote });
    const parsed = new DOMParser().parseFromString(doc, 'text/html');
    const [first, second] = Array.from(parsed.head.children);
    expect(first.getAttribute('http-equiv')).toBe('Content-Security-Policy');
    expect(first.getAttribute('content')).toBe(policy);
    expect(second.outerHTML).toBe('<meta name="referrer" content="no-referrer">');
    expect(doc.indexOf('Content-Security-Policy')).toBeLessThan(doc.indexOf('<body'));
  });

  it('targets every link at a new window, uses the app fonts and pads for the inset', () => {
    const doc = mailFrameDocument({ ...input, showRemote: false });
    const parsed = new DOMParser().parseFromString(doc, 'text/html');
    expect(parsed.querySelector('base')!.getAttribute('target')).toBe('_blank');
    expect(doc).toContain('url("pelory://app/assets/latin.woff2") format("woff2-variations")');
    expect(doc).toContain('padding:24px 28px 96px');
    expect(parsed.body.innerHTML).toBe('<p>Hello</p>');
  });

  it.each([
    ['rgb(255, 255, 255)', 'light'],
    ['rgb(28, 28, 30)', 'dark'],
  ])('gives a frame on %s the %s colour scheme', (background, scheme) => {
    const doc = mailFrameDocument({ ...input, showRemote: false, colours: { ...input.colours, background } });
    expect(doc).toContain(`html{color-scheme:${scheme};}`);
  });
});

describe('adaptColours', () => {
  const dark = { background: '#1c1c1e', text: '#f2f2f7', link: '#0a84ff' };
  const colourOf = (html: string, selector: string) =>
    new DOMParser().parseFromString(html, 'text/html').querySelector<HTMLElement>(selector)!.style.color;

  it('lightens dark mail text on the dark theme until it is legible', () => {
    const out = adaptColours('<p style="color: #333333">x</p>', dark);
    const got = parseCssColour(colourOf(out, 'p'))!;
    expect(contrastRatio(got, parseCssColour(dark.background)!)).toBeGreaterThanOrEqual(4.5);
  });

  it('leaves a block that sets both a white background and black text', () => {
    const html = '<div style="background-color: #ffffff; color: #000000"><span>x</span></div>';
    expect(adaptColours(html, dark)).toBe(html);
  });

  it('lightens theme text inside a dark mail block on the light theme', () => {
    const light = { background: '#ffffff', text: '#1c1c1e' };
    const out = adaptColours('<table bgcolor="#202020"><tbody><tr><td>x</td></tr></tbody></table>', light);
    const got = parseCssColour(colourOf(out, 'table'))!;
    expect(contrastRatio(got, parseCssColour('#202020')!)).toBeGreaterThanOrEqual(4.5);
    expect(colourOf(out, 'td')).toBe('');
  });

  it.each([
    ['no mail colours at all', '<p>plain <b>text</b></p>'],
    ['a legible mail colour', '<p style="color: #ffffff">x</p>'],
  ])('changes nothing for %s', (_name, html) => {
    expect(adaptColours(html, dark)).toBe(html);
  });

  it('returns the input when the theme colours cannot be read', () => {
    expect(adaptColours('<p style="color:#333">x</p>', { background: 'nope', text: '#fff' })).toBe('<p style="color:#333">x</p>');
  });
});

describe('link routing', () => {
  const doc = new DOMParser().parseFromString(
    '<a href="https://x.test/a"><span id="in">x</span></a><a id="empty" href="">e</a><p id="out">p</p>',
    'text/html',
  );
  it.each([
    ['#in', 'https://x.test/a'],
    ['#empty', null],
    ['#out', null],
  ])('%s', (selector, href) => {
    expect(mailLinkHref(doc.querySelector(selector)!.firstChild)).toBe(href);
  });

  it.each([
    ['https://x.test', true],
    ['HTTP://x.test', true],
    ['mailto:a@b.test', true],
    ['tel:+123', true],
    ['#anchor', false],
    ['page.html', false],
    ['ftp://x.test', false],
  ])('%s opens: %s', (href, opens) => {
    expect(isOpenableHref(href)).toBe(opens);
  });
});
