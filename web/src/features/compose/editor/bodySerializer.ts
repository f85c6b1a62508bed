// The body's HTML and text for a draft save, the same strings as editor.getHTML() and
// editor.getText(), built without holding the window. Document nodes are immutable and an edit
// shares every untouched node with the previous document, so each node's strings are kept and a
// save after a keystroke only rebuilds the path to it; the first save of a long quote is cut into
// slices that give the window back between them.
import { getTextSerializersFromSchema, type Editor } from '@tiptap/core';
import { DOMSerializer, type Node as PMNode, type Schema } from '@tiptap/pm/model';
import { nextTask } from '../../../domain/nextTask';
import { FOLDED_QUOTE } from './foldedQuote';

export interface BodyStrings {
  html: string;
  text: string;
}

type TextSerializers = ReturnType<typeof getTextSerializersFromSchema>;

interface Serializers {
  dom: DOMSerializer;
  text: TextSerializers;
  doc: Document;
  box: HTMLElement;
}

const BLOCK_SEPARATOR = '\n\n';
const HOLE = '<!--pelory-content-->';
const SLICE_MS = 8;
// Nodes smaller than this are built in one go and kept whole; only larger ones from their children.
const SPLIT_SIZE = 4096;

const bySchema = new WeakMap<Schema, Serializers>();
const htmlOf = new WeakMap<PMNode, string>();
const textOf = new WeakMap<PMNode, string>();

function serializersFor(schema: Schema): Serializers {
  let s = bySchema.get(schema);
  if (!s) {
    const doc = document.implementation.createHTMLDocument();
    s = {
      dom: DOMSerializer.fromSchema(schema),
      text: getTextSerializersFromSchema(schema),
      doc,
      box: doc.createElement('div'),
    };
    bySchema.set(schema, s);
  }
  return s;
}

/** Hands the window back once the current slice has run its length. */
class Slicer {
  private end = performance.now() + SLICE_MS;
  async pause(): Promise<void> {
    if (performance.now() < this.end) return;
    await nextTask();
    this.end = performance.now() + SLICE_MS;
  }
}

function outerHtml(s: Serializers, dom: globalThis.Node): string {
  s.box.replaceChildren(dom);
  const html = s.box.innerHTML;
  s.box.replaceChildren();
  return html;
}

/** A node's tags around its content, or null where they cannot be split cleanly. */
function shell(s: Serializers, node: PMNode): [string, string] | null {
  const toDOM = s.dom.nodes[node.type.name];
  if (!toDOM) return null;
  // The attributes go along as in the serializer itself, which refuses structure smuggled in them.
  const render = DOMSerializer.renderSpec as (...args: unknown[]) => ReturnType<typeof DOMSerializer.renderSpec>;
  const { dom, contentDOM } = render(s.doc, toDOM(node), null, node.attrs);
  if (!contentDOM) return null;
  contentDOM.appendChild(s.doc.createComment(HOLE.slice(4, -3)));
  const parts = outerHtml(s, dom).split(HOLE);
  return parts.length === 2 ? [parts[0], parts[1]] : null;
}

/** Only block nodes without marks holding block children are built from their children's strings. */
function splittable(node: PMNode): boolean {
  if (node.nodeSize < SPLIT_SIZE || node.isTextblock || node.isLeaf || node.childCount === 0 || node.marks.length > 0) return false;
  let ok = true;
  node.forEach((child) => {
    if (!child.isBlock || child.marks.length > 0) ok = false;
  });
  return ok;
}

async function nodeHtml(s: Serializers, node: PMNode, slicer: Slicer): Promise<string> {
  const known = htmlOf.get(node);
  if (known !== undefined) return known;
  await slicer.pause();
  const tags = splittable(node) ? shell(s, node) : null;
  let html: string;
  if (node.type.name === FOLDED_QUOTE) {
    html = String(node.attrs.html); // its own serialisation, kept when it was folded
  } else if (tags) {
    html = tags[0] + (await childrenHtml(s, node, slicer)) + tags[1];
  } else {
    html = outerHtml(s, s.dom.serializeNode(node, { document: s.doc }));
  }
  htmlOf.set(node, html);
  return html;
}

async function childrenHtml(s: Serializers, parent: PMNode, slicer: Slicer): Promise<string> {
  let html = '';
  for (let i = 0; i < parent.childCount; i++) html += await nodeHtml(s, parent.child(i), slicer);
  return html;
}

/** A node's text without the separator before it; the text serializers read the node alone. */
async function nodeText(s: Serializers, node: PMNode, parent: PMNode, index: number, slicer: Slicer): Promise<string> {
  const known = textOf.get(node);
  if (known !== undefined) return known;
  let text: string;
  if (node.nodeSize < SPLIT_SIZE || s.text[node.type.name] || node.isText) {
    text = plainText(s, node, parent, index);
  } else {
    await slicer.pause();
    text = '';
    for (let i = 0; i < node.childCount; i++) {
      const child = node.child(i);
      text += (child.isBlock ? BLOCK_SEPARATOR : '') + (await nodeText(s, child, node, i, slicer));
    }
  }
  textOf.set(node, text);
  return text;
}

function plainText(s: Serializers, node: PMNode, parent: PMNode, index: number): string {
  const serialize = s.text[node.type.name];
  if (serialize) return serialize({ node, pos: 0, parent, index, range: { from: 0, to: 0 } });
  if (node.isText) return node.text ?? '';
  let text = '';
  for (let i = 0; i < node.childCount; i++) {
    const child = node.child(i);
    text += (child.isBlock ? BLOCK_SEPARATOR : '') + plainText(s, child, node, i);
  }
  return text;
}

/** The HTML and text of the document, the same as the editor's getHTML() and getText(). */
export async function serializeBody(editor: Editor, doc: PMNode = editor.state.doc): Promise<BodyStrings> {
  const s = serializersFor(editor.schema);
  const slicer = new Slicer();
  let html = '';
  let text = '';
  for (let i = 0; i < doc.childCount; i++) {
    const child = doc.child(i);
    html += await nodeHtml(s, child, slicer);
    // The first block of the document has no separator before it.
    text += (child.isBlock && i > 0 ? BLOCK_SEPARATOR : '') + (await nodeText(s, child, doc, i, slicer));
  }
  return { html, text };
}
