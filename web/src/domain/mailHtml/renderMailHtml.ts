// The reader's pipeline in one walk: DOMPurify's own pass over the mail also holds back remote content and
// adapts colours, so a message costs one parse and one serialise instead of three of each. The result is
// what sanitizeMailHtml, then blockRemoteContent (unless remote content is shown), then adaptColours give.
import DOMPurify from 'dompurify';
import { type ColourContext, type ColourWalk, type ThemeColours, adaptElement, colourWalk } from './adaptColours';
import { type BlockResult, blockRemoteContent, holdBackElement } from './blockRemote';
import { addMailHooks, SANITIZE_CONFIG, sanitizeMailHtml } from './sanitize';

interface Run {
  showRemote: boolean;
  walk: ColourWalk | null;
  contexts: Map<Node, ColourContext>;
  blocked: number;
}

let run: Run | null = null;
let purifier: ReturnType<typeof DOMPurify> | null = null;

// Elements come in document order, so a parent's context is there before its children ask for it.
function visit(node: Element) {
  const r = run;
  if (!r) return;
  if (!r.showRemote && holdBackElement(node)) r.blocked++;
  if (!r.walk || !node.isConnected) return;
  const parent = node.parentNode;
  const ctx = (parent && r.contexts.get(parent)) || r.walk.start;
  r.contexts.set(node, adaptElement(node as HTMLElement, ctx, r.walk));
}

function instance(): ReturnType<typeof DOMPurify> {
  if (!purifier) {
    purifier = addMailHooks(DOMPurify(window));
    purifier.addHook('afterSanitizeAttributes', visit);
  }
  return purifier;
}

export function renderMailHtml(html: string, showRemote: boolean, theme: ThemeColours): BlockResult {
  run = { showRemote, walk: colourWalk(theme), contexts: new Map(), blocked: 0 };
  try {
    const out = instance().sanitize(html, SANITIZE_CONFIG);
    return { html: out, blocked: run.blocked };
  } catch {
    // The colours are a nicety: the mail still shows sanitised and held back without them.
    run = null;
    const clean = sanitizeMailHtml(html);
    return showRemote ? { html: clean, blocked: 0 } : blockRemoteContent(clean);
  } finally {
    run = null;
  }
}
