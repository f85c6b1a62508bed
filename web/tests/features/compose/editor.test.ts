// @vitest-environment jsdom
// The composer's editor with the real editing component: links, images, signatures, tables, indents.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Editor } from '@tiptap/core';
import { composerExtensions } from '../../../src/features/compose/editor/extensions';
import { setSignature } from '../../../src/features/compose/editor/signature';
import { embedImageFiles } from '../../../src/features/compose/editor/embedImages';
import { serializeBody } from '../../../src/features/compose/editor/bodySerializer';
import { FOLDED_QUOTE, foldLongQuotes } from '../../../src/features/compose/editor/foldedQuote';
import { toastStore } from '../../../src/stores/toastStore';
import { indentFromMargin, isAllowedLinkUri, normalizeLinkHref, sizeLabel, fontLabel } from '../../../src/domain/compose';

let editor: Editor;
function make(content: string) {
  editor = new Editor({ extensions: composerExtensions(), content });
  return editor;
}
beforeEach(() => toastStore.setState({ toasts: [] }));
afterEach(() => editor?.destroy());

describe('links', () => {
  it.each([
    ['javascript:', '<p><a href="javascript:alert(1)">x</a></p>'],
    ['JavaScript with blanks', '<p><a href=" java\tscript:alert(1)">x</a></p>'],
    ['data:', '<p><a href="data:text/html,<b>x</b>">x</a></p>'],
    ['vbscript:', '<p><a href="vbscript:msgbox">x</a></p>'],
  ])('parsed HTML with a %s link links nothing', (_name, html) => {
    expect(make(html).getHTML()).not.toContain('href');
  });

  it('keeps safe links and refuses javascript: in setLink', () => {
    make('<p><a href="https://ok.example/">ok</a> <a href="mailto:a@b.c">m</a></p>');
    expect(editor.getHTML()).toContain('href="https://ok.example/"');
    expect(editor.getHTML()).toContain('href="mailto:a@b.c"');
    editor.commands.selectAll();
    expect(editor.commands.setLink({ href: 'javascript:alert(1)' })).toBe(false);
  });

  it('a pasted javascript: link links nothing', () => {
    make('<p>x</p>');
    // jsdom has no ClipboardEvent; the paste path only needs an event with clipboard data.
    class FakeClipboardEvent extends Event {
      clipboardData = null;
    }
    (globalThis as { ClipboardEvent?: unknown }).ClipboardEvent ??= FakeClipboardEvent;
    editor.view.pasteHTML('<a href="javascript:alert(document.cookie)">click</a>');
    expect(editor.getHTML()).toContain('click');
    expect(editor.getHTML()).not.toContain('javascript');
  });

  it.each([
    ['ann@example.com', 'mailto:ann@example.com'],
    ['example.com/a', 'https://example.com/a'],
    [' ftp://files.example ', 'ftp://files.example'],
    ['javascript:alert(1)', 'javascript:alert(1)'],
  ])('the link form reads %j as %j', (text, href) => {
    expect(normalizeLinkHref(text)).toBe(href);
  });

  it.each([
    ['https://a', true],
    ['mailto:a@b', true],
    ['/relative', true],
    ['#anchor', true],
    ['javascript:x', false],
    ['\u0000javascript:x', false],
    ['JAVASCRIPT:x', false],
    ['javascript&#58;x', false],
    ['', false],
  ])('isAllowedLinkUri(%j) = %s', (uri, ok) => {
    expect(isAllowedLinkUri(uri)).toBe(ok);
  });
});

describe('embedded images', () => {
  const transfer = (files: File[]) => ({ files }) as unknown as DataTransfer;

  it('refuses an image over 5 MB by name, "pasted image" without one; other files are left alone', () => {
    make('<p>x</p>');
    const big = new File([new Uint8Array(6 * 1024 * 1024)], '', { type: 'image/png' });
    const named = new File([new Uint8Array(5 * 1024 * 1024 + 1)], 'shot.png', { type: 'image/png' });
    expect(embedImageFiles(editor, transfer([big, named]))).toBe(true);
    expect(toastStore.getState().toasts.map((t) => t.message)).toEqual([
      'Image too large to embed (max 5 MB): pasted image',
      'Image too large to embed (max 5 MB): shot.png',
    ]);
    expect(embedImageFiles(editor, transfer([new File(['a'], 'a.txt', { type: 'text/plain' })]))).toBe(false);
  });

  it('embeds an image up to 5 MB as a data: URL', async () => {
    make('<p>x</p>');
    const small = new File([new Uint8Array([137, 80, 78, 71])], 'a.png', { type: 'image/png' });
    embedImageFiles(editor, transfer([small]));
    await vi.waitFor(() => expect(editor.getHTML()).toContain('src="data:image/png;base64,iVBORw=="'), { timeout: 5000 });
  });

  it('images pasted one after another all stay, in paste order, the cursor after the last', async () => {
    make('<p>Shots:</p>');
    editor.commands.focus('end');
    const png = (byte: number) => new File([new Uint8Array([137, 80, 78, byte])], '', { type: 'image/png' });
    const count = () => (editor.getHTML().match(/<img /g) ?? []).length;
    for (const [i, byte] of [71, 71, 72].entries()) {
      embedImageFiles(editor, transfer([png(byte)]));
      await vi.waitFor(() => expect(count()).toBe(i + 1), { timeout: 5000 });
    }
    expect(editor.getHTML().match(/base64,[^"]*/g)).toEqual(['base64,iVBORw==', 'base64,iVBORw==', 'base64,iVBOSA==']);
    editor.commands.insertContent('after');
    expect(editor.getHTML()).toMatch(/iVBOSA==">.*<p>after<\/p>$/);
  });
});

describe('setSignature', () => {
  const SIG = '<div data-pelory-signature="">';
  it('end adds one block at the end; a second call replaces its content; null removes it', () => {
    make('<p>Hello</p>');
    setSignature(editor, '<b>Ann</b>', 'end');
    // The editor keeps a paragraph after a block at the end, to type in.
    expect(editor.getHTML()).toBe(`<p>Hello</p>${SIG}<b>Ann</b></div><p></p>`);
    setSignature(editor, 'Bee', 'cursor');
    expect(editor.getHTML()).toBe(`<p>Hello</p>${SIG}Bee</div><p></p>`);
    setSignature(editor, null, 'end');
    expect(editor.getHTML()).toBe('<p>Hello</p><p></p>');
  });

  it('none changes only a signature already there', () => {
    make('<p>Hi</p>');
    setSignature(editor, 'Ann', 'none');
    expect(editor.getHTML()).toBe('<p>Hi</p>');
  });

  it('is parsed from the marked div above paragraphs, sanitised on the way out, and carried as text', () => {
    make(`<p>Hi</p>${SIG}<script>x()</script><span data-x="1" onclick="y()">Ann</span><br>CEO</div>`);
    expect(editor.getHTML()).toBe(`<p>Hi</p>${SIG}<span>Ann</span><br>CEO</div>`);
    expect(editor.getText()).toContain('Ann\nCEO');
  });
});

describe('tables and indents', () => {
  it('writes the mail table styles', () => {
    make('<table><tr><th>h</th></tr><tr><td>c</td></tr></table>');
    const doc = new DOMParser().parseFromString(editor.getHTML(), 'text/html');
    const style = (sel: string) => (doc.querySelector(sel) as HTMLElement).style;
    expect(style('table').borderCollapse).toBe('collapse');
    for (const cell of ['td', 'th']) {
      expect(style(cell)).toMatchObject({ padding: '4px 8px', verticalAlign: 'top', borderStyle: 'solid', borderWidth: '1px' });
      expect(style(cell).borderColor).toMatch(/#bfbfbf|rgb\(191, 191, 191\)/);
    }
    expect(style('th').fontWeight).toBe('bold');
    expect(style('td').fontWeight).toBe('');
  });

  it.each([
    ['100px', 3],
    ['500px', 8],
    ['19px', 0],
    ['-40px', 0],
    ['2em', 0],
  ])('a left margin of %s is indent level %i', (margin, level) => {
    expect(indentFromMargin(margin)).toBe(level);
    make(`<p style="margin-left: ${margin}">x</p>`);
    expect(editor.getHTML()).toBe(level ? `<p style="margin-left: ${level * 40}px;">x</p>` : '<p>x</p>');
  });

  it('increase indent nine times stops at level 8; decrease reports no change at 0', () => {
    make('<p>x</p>');
    for (let i = 0; i < 9; i++) editor.commands.indent();
    expect(editor.getHTML()).toBe('<p style="margin-left: 320px;">x</p>');
    make('<p>y</p>');
    expect(editor.commands.outdent()).toBe(false);
  });
});

describe('toolbar labels', () => {
  it.each([
    [null, '11'],
    ['16px', '12'],
    ['15px', '11.5'],
    ['14pt', '14'],
    ['12 PT', '12'],
    ['large', 'large'],
  ])('size %j shows %j', (v, shown) => {
    expect(sizeLabel(v)).toBe(shown);
  });

  it.each([
    [null, 'Arial'],
    ['"times new roman", serif', 'Times New Roman'],
    ['Comic Sans MS, cursive', 'Comic Sans MS'],
    [' , x', 'Arial'],
  ])('font %j shows %j', (v, shown) => {
    expect(fontLabel(v)).toBe(shown);
  });
});

describe('body serialised for a save', () => {
  const digest =
    '<h2>Digest</h2><p style="text-align: center">A &amp; B &lt;c&gt; "d"</p>' +
    '<ul><li><p>one</p></li><li><p>two<br>lines</p></li></ul>' +
    '<table><tbody><tr><td><p>cell <a href="https://example.test/x">link</a></p></td><td><p>2</p></td></tr></tbody></table>' +
    '<blockquote><pre><code>  code\n  block</code></pre></blockquote><img src="data:image/png;base64,AAAA">';
  // Long enough that the quote, and the nested quote in it, are built from their children.
  const quoted =
    '<p>Hi<br>there</p><p></p><blockquote><p><em>On Monday, Ann wrote:</em></p>' + digest.repeat(40) +
    '<blockquote>' + digest.repeat(30) + '</blockquote></blockquote>' +
    '<p style="margin-left: 2em"><span style="color: #ff0000; font-family: Georgia">red</span> <mark>lit</mark></p>';

  it('gives the editor\'s own HTML and text, before and after edits inside and outside the quote', async () => {
    make(quoted);
    const same = async () => {
      const body = await serializeBody(editor);
      expect(body.html).toBe(editor.getHTML());
      expect(body.text).toBe(editor.getText());
    };
    await same();
    editor.commands.insertContentAt(1, 'typed ');
    await same();
    // An edit deep in the quote: the kept strings of the nodes it replaced must not be reused.
    const at = editor.getText().indexOf('two');
    let pos = 0;
    editor.state.doc.descendants((n, p) => {
      if (!pos && n.isText && n.text?.startsWith('two')) pos = p;
    });
    expect(at).toBeGreaterThan(0);
    editor.commands.insertContentAt(pos, 'NEW ');
    await same();
    editor.commands.setContent('<p></p>');
    await same();
  });

  it('serialises the document it was given, not the one the editor holds by then', async () => {
    make(quoted);
    const before = editor.state.doc;
    const html = editor.getHTML();
    const pending = serializeBody(editor, before);
    editor.commands.setContent('<p>other</p>');
    expect((await pending).html).toBe(html);
  });
});


describe('a long quote folded into one block', () => {
  const row = '<tr><td style="padding:8px">Item</td><td><a href="https://example.test/x">Read more</a></td></tr>';
  const digest = '<h2>Weekly digest</h2><p>Lorem <strong>ipsum</strong> dolor<br>sit amet.</p><table>' + row.repeat(3) + '</table>';
  const reply = (repeat: number) =>
    `<p></p><p></p><blockquote><p><em>On Monday, News wrote:</em></p>${digest.repeat(repeat)}</blockquote>`;
  const folded = () => editor.state.doc.content.content.filter((n) => n.type.name === FOLDED_QUOTE).length;
  // As the composer loads a body: through a transaction, so the editor's trailing paragraph is there.
  const load = (html: string) => {
    make('<p></p>').commands.setContent(html, { emitUpdate: false });
  };

  it.each([
    ['a long quote', 220, 1],
    ['a short one stays as it is', 2, 0],
  ])('%s: the HTML and text are those of the unfolded body', async (_name, repeat, blocks) => {
    load(reply(repeat));
    const before = { html: editor.getHTML(), text: editor.getText() };
    foldLongQuotes(editor);
    expect(folded()).toBe(blocks);
    expect(editor.getHTML()).toBe(before.html);
    expect(editor.getText()).toBe(before.text);
    expect(await serializeBody(editor)).toEqual(before);
  });

  it('typing leaves it folded; the cursor arriving on it opens it, unchanged and editable', () => {
    load(reply(220));
    foldLongQuotes(editor);
    editor.commands.setTextSelection(1);
    editor.commands.insertContent('Thanks');
    const html = editor.getHTML();
    expect(folded()).toBe(1);
    expect(html.startsWith('<p>Thanks</p><p></p><blockquote><p><em>On Monday')).toBe(true);
    // Undo takes back the typing only: the fold is no edit.
    editor.commands.undo();
    expect(editor.getHTML().startsWith('<p></p><p></p><blockquote>')).toBe(true);
    editor.commands.redo();
    editor.commands.setNodeSelection(editor.state.doc.child(0).nodeSize + editor.state.doc.child(1).nodeSize);
    expect(folded()).toBe(0);
    expect(editor.state.selection.$from.parent.textContent).toBe('On Monday, News wrote:');
    expect(editor.getHTML()).toBe(html);
  });
});
