// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import {
  adaptColours,
  blockRemoteContent,
  cachedFrame,
  clearRenderCache,
  RENDER_CACHE_LIMIT,
  renderMailHtml,
  sanitizeMailHtml,
} from '../../../src/domain/mailHtml';

const dark = { background: '#1c1c1e', text: '#f2f2f7', link: '#0a84ff' };
const light = { background: '#ffffff', text: '#1c1c1e', link: '#0060df' };

// The three passes one after another, as print and quotes use them: the one walk must give the same.
function threePasses(html: string, showRemote: boolean, theme: typeof dark) {
  const clean = sanitizeMailHtml(html);
  const held = showRemote ? { html: clean, blocked: 0 } : blockRemoteContent(clean);
  return { html: adaptColours(held.html, theme), blocked: held.blocked };
}

const MAILS: [string, string][] = [
  ['a script, a handler and a tracker', '<p onclick="x()">hi</p><script>alert(1)</script><img src="https://t.test/p.gif">'],
  ['remote images with alt, srcset, source, media, link', '<img src="https://a.test/1.png" alt="Logo"><img srcset="data:x 1x, HTTP://a.test/2.png 2x" alt="Hero"><picture><source srcset="https://a.test/x.webp"></picture><video src="https://a.test/v.mp4" poster="https://a.test/p.jpg"></video><link rel="stylesheet" href="https://a.test/s.css"><p>x</p>'],
  ['remote style urls beside colours', '<div style="background: URL( \'http://t.test/a.png\' ) #202020; color: #333">x<span style="color:#444">y</span></div>'],
  ['nested colours, bgcolor tables, fonts and links', '<table bgcolor="#202020"><tbody><tr><td>x<font color="#111">f</font><a href="https://x.test/">l</a></td></tr></tbody></table><p style="color: rgba(0,0,0,0.5)">half</p>'],
  ['content kept from a dropped element', '<iframe src="https://x.test"></iframe><object data="x"><p style="color:#222">kept<b>b</b></p></object><p style="color:#333">after</p>'],
  ['svg and a data image', '<svg><circle r="1" style="color:#111"></circle></svg><img src="data:image/png;base64,AA" alt="">'],
  ['svg images and a background attribute', '<svg><image href="https://t.test/a.png"></image><filter><feImage href="https://t.test/b.png"></feImage></filter></svg><table background="https://t.test/bg.png"><tbody><tr><td>x</td></tr></tbody></table>'],
];

describe('renderMailHtml', () => {
  it.each(MAILS.flatMap(([name, html]) => [
    [name, html, false, dark],
    [name, html, true, light],
  ] as const))('gives what the three passes give: %s (remote shown: %s)', (_name, html, showRemote, theme) => {
    expect(renderMailHtml(html, showRemote, theme)).toEqual(threePasses(html, showRemote, theme));
  });

  it('drops the links outside HTML in its one walk too', () => {
    const out = renderMailHtml('<svg><a href="page.html"><text>s</text></a></svg><math><mi href="page.html">m</mi></math><a href="https://x.test/">h</a>', true, light);
    expect(out.html.match(/href="[^"]*"/g)).toEqual(['href="https://x.test/"']);
  });

  it('leaves the colours when the theme cannot be read, and still holds remote content back', () => {
    const out = renderMailHtml('<p style="color:#333">x</p><img src="https://t.test/p.gif">', false, { background: 'nope', text: '' });
    expect(out).toEqual({ html: '<p style="color:#333">x</p>', blocked: 1 });
  });
});

describe('cachedFrame', () => {
  it('renders a key once per body, again when its body changes, and drops the least recently used', () => {
    clearRenderCache();
    let renders = 0;
    const render = (text: string) => () => ({ srcDoc: text + ++renders, blocked: 0 });
    expect(cachedFrame('a', '<p>1</p>', render('a')).srcDoc).toBe('a1');
    expect(cachedFrame('a', '<p>1</p>', render('a')).srcDoc).toBe('a1');
    expect(cachedFrame('a', '<p>2</p>', render('a')).srcDoc).toBe('a2');
    for (let i = 0; i < RENDER_CACHE_LIMIT - 1; i++) cachedFrame(`k${i}`, 'x', render('k'));
    cachedFrame('a', '<p>2</p>', render('a'));  // a hit: 'a' is the most recent again
    cachedFrame('new', 'x', render('n'));  // k0 goes, not 'a'
    const before = renders;
    expect(cachedFrame('a', '<p>2</p>', render('a')).srcDoc).toBe('a2');
    cachedFrame('k0', 'x', render('k'));
    expect(renders).toBe(before + 1);
  });
});
