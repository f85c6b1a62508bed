// A long quote stands in the body as one uneditable block drawn in a shadow root. WebKit's work for
// every key grows with the content of the editable element, uneditable parts included, so a 1 MB
// newsletter in it makes each keystroke slow; content in a shadow root is not part of it. The block
// holds the quote's own serialisation, made when it was folded, so the saved and sent HTML and text
// are exactly those of the quote it replaced. A click on it, or the cursor arriving on it, turns it
// back into editable content.
import { Node, getTextBetween, getTextSerializersFromSchema, type Editor } from '@tiptap/core';
import { DOMParser as ProseMirrorParser, DOMSerializer, type Node as PMNode } from '@tiptap/pm/model';
import { NodeSelection, Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { ATOM_BLOCK } from './signature';

export const FOLDED_QUOTE = 'foldedQuote';
/** Quotes at least this large (in document positions, about characters) are folded. */
export const FOLD_SIZE = 20_000;
const BLOCK_SEPARATOR = '\n\n';
// The editing area's look for a quote (compose.css); custom properties reach into the shadow root,
// so the theme and the compact spacing follow.
const QUOTE_STYLE =
  ':host{display:block;cursor:text}' +
  'blockquote{margin:0.6em 0;padding-left:12px;border-left:3px solid var(--border-strong);color:var(--fg-secondary)}' +
  'p{margin:0 0 var(--compose-paragraph-gap,0.6em)}td p,th p{margin:0}' +
  'ul,ol{margin:0 0 0.6em 1.2em;padding:0}h1,h2,h3{margin:0.8em 0 0.4em;font-weight:600}' +
  'a{color:var(--accent);text-decoration:none}img{max-width:100%;height:auto}' +
  'code{background:rgb(128 128 128 / 0.14);border-radius:4px;padding:0 3px}' +
  'table{border-collapse:collapse;margin:0.4em 0}td,th{min-width:2em}mark{color:#111;border-radius:2px}';

function element(html: string): HTMLElement {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content.firstElementChild as HTMLElement;
}

/** The quote's content back as editor nodes, in place of the folded block at `pos`. */
function unfoldAt(state: EditorState, tr: Transaction, pos: number): boolean {
  const node = tr.doc.nodeAt(pos);
  if (!node || node.type.name !== FOLDED_QUOTE) return false;
  const box = document.createElement('div');
  box.innerHTML = String(node.attrs.html);
  const content = ProseMirrorParser.fromSchema(state.schema).parseSlice(box).content;
  tr.replaceWith(pos, pos + node.nodeSize, content).setMeta('addToHistory', false).setMeta('preventUpdate', true);
  return true;
}

function unfoldFromClick(view: EditorView, pos: number, event: MouseEvent): void {
  const tr = view.state.tr;
  if (!unfoldAt(view.state, tr, pos)) return;
  view.dispatch(tr);
  const hit = view.posAtCoords({ left: event.clientX, top: event.clientY });
  const at = view.state.doc.resolve(hit ? hit.pos : pos + 1);
  view.dispatch(view.state.tr.setSelection(TextSelection.near(at)).setMeta('addToHistory', false));
  view.focus();
}

const unfoldKey = new PluginKey('unfoldQuote');

export const FoldedQuote = Node.create({
  name: FOLDED_QUOTE,
  ...ATOM_BLOCK,

  addAttributes() {
    return {
      html: { default: '', rendered: false },
      text: { default: '', rendered: false },
    };
  },

  // Made only by folding, never parsed: a saved draft holds the plain quote and is folded again.
  parseHTML() {
    return [];
  },

  renderHTML({ node }) {
    return element(String(node.attrs.html));
  },

  renderText({ node }) {
    return String(node.attrs.text);
  },

  addNodeView() {
    return ({ node, getPos, view }) => {
      const dom = document.createElement('div');
      dom.contentEditable = 'false';
      dom.className = 'folded-quote';
      dom.attachShadow({ mode: 'open' }).innerHTML = `<style>${QUOTE_STYLE}</style>${String(node.attrs.html)}`;
      dom.addEventListener('mousedown', (event) => {
        const pos = getPos();
        if (event.button !== 0 || typeof pos !== 'number') return;
        event.preventDefault();
        unfoldFromClick(view, pos, event);
      });
      return {
        dom,
        stopEvent: (event) => event.type === 'mousedown',
        ignoreMutation: () => true,
      };
    };
  },

  addProseMirrorPlugins() {
    return [
      // The keyboard selecting the block (arrows, Backspace, Delete next to it) opens it instead.
      new Plugin({
        key: unfoldKey,
        appendTransaction: (_trs, _old, state) => {
          const sel = state.selection;
          if (!(sel instanceof NodeSelection) || sel.node.type.name !== FOLDED_QUOTE) return null;
          const tr = state.tr;
          unfoldAt(state, tr, sel.from);
          return tr.setSelection(TextSelection.near(tr.doc.resolve(sel.from + 1)));
        },
      }),
    ];
  },
});

/** The HTML and text a top-level node contributes to getHTML() and getText() (no separator before it). */
function strings(editor: Editor, node: PMNode, offset: number): { html: string; text: string } {
  const box = document.createElement('div');
  box.appendChild(DOMSerializer.fromSchema(editor.schema).serializeNode(node));
  const text = getTextBetween(
    editor.state.doc,
    { from: offset, to: offset + node.nodeSize },
    { blockSeparator: BLOCK_SEPARATOR, textSerializers: getTextSerializersFromSchema(editor.schema) },
  );
  return { html: box.innerHTML, text };
}

/** Folds every long top-level quote of the body, outside the undo history and without an update. */
export function foldLongQuotes(editor: Editor): void {
  const { state } = editor;
  const type = state.schema.nodes[FOLDED_QUOTE];
  if (!type) return;
  const tr = state.tr;
  state.doc.forEach((node, offset) => {
    if (node.type.name !== 'blockquote' || node.nodeSize < FOLD_SIZE) return;
    const from = tr.mapping.map(offset);
    tr.replaceWith(from, from + node.nodeSize, type.create(strings(editor, node, offset)));
  });
  if (tr.docChanged) editor.view.dispatch(tr.setMeta('addToHistory', false).setMeta('preventUpdate', true));
}
