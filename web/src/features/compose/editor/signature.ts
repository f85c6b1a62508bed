// The signature block: one uneditable unit in the body, drawn in its own shadow root so its
// styles never leak into the message, written out as the marked div that mail carries.
import { Node, type Editor } from '@tiptap/core';
import { SIGNATURE_ATTR, htmlToText } from '../../../domain/compose';
import { prefsStore } from '../../../stores/prefsStore';
import { drawSignature, sanitizeSignatureHtml } from './signatureHtml';

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    signature: {
      insertSignature: (html: string) => ReturnType;
    };
  }
}

/** A block the user handles as one piece: selected whole, never dragged, its inside not edited. */
export const ATOM_BLOCK = { group: 'block', atom: true, selectable: true, draggable: false } as const;

export const Signature = Node.create({
  name: 'signature',
  ...ATOM_BLOCK,

  addAttributes() {
    return {
      html: {
        default: '',
        parseHTML: (element: HTMLElement) => element.innerHTML,
        renderHTML: () => ({}),
      },
    };
  },

  parseHTML() {
    return [{ tag: `div[${SIGNATURE_ATTR}]`, priority: 60 }];
  },

  renderHTML({ node }) {
    const div = document.createElement('div');
    div.setAttribute(SIGNATURE_ATTR, '');
    div.innerHTML = sanitizeSignatureHtml(String(node.attrs.html ?? ''));
    return div;
  },

  renderText({ node }) {
    return htmlToText(String(node.attrs.html ?? ''));
  },

  addCommands() {
    return {
      insertSignature:
        (html) =>
        ({ commands }) =>
          commands.insertContent({ type: this.name, attrs: { html } }),
    };
  },

  addNodeView() {
    return ({ node }) => {
      let html = String(node.attrs.html ?? '');
      const dom = document.createElement('div');
      dom.className = 'pelory-signature';
      dom.contentEditable = 'false';
      drawSignature(dom, html);
      let frame = 0;
      let theme = prefsStore.getState().theme;
      const unsubscribe = prefsStore.subscribe((s) => {
        if (s.theme === theme) return;
        theme = s.theme;
        cancelAnimationFrame(frame);
        // The theme's class is set in the same turn: read the colours once it has applied.
        frame = requestAnimationFrame(() => drawSignature(dom, html));
      });
      return {
        dom,
        update: (next) => {
          if (next.type.name !== 'signature') return false;
          const nextHtml = String(next.attrs.html ?? '');
          if (nextHtml !== html) {
            html = nextHtml;
            drawSignature(dom, html);
          }
          return true;
        },
        ignoreMutation: () => true,
        destroy: () => {
          cancelAnimationFrame(frame);
          unsubscribe();
        },
      };
    };
  },
});

export type SignaturePlacement = 'end' | 'cursor' | 'none';

/** Sets, adds or removes the body's signature block. */
export function setSignature(editor: Editor, html: string | null, placement: SignaturePlacement): void {
  let found: { pos: number; size: number } | null = null;
  editor.state.doc.descendants((node, pos) => {
    if (found) return false;
    if (node.type.name === 'signature') {
      found = { pos, size: node.nodeSize };
      return false;
    }
    return true;
  });
  const at = found as { pos: number; size: number } | null;
  if (at) {
    const tr = editor.state.tr;
    if (html === null) tr.delete(at.pos, at.pos + at.size);
    else tr.setNodeAttribute(at.pos, 'html', html);
    editor.view.dispatch(tr);
    return;
  }
  if (html === null || placement === 'none') return;
  if (placement === 'end') {
    const node = editor.schema.nodes.signature.create({ html });
    editor.view.dispatch(editor.state.tr.insert(editor.state.doc.content.size, node));
    return;
  }
  editor.chain().focus().insertSignature(html).run();
}
