// Paragraph and heading indentation in steps of 40 pixels, levels 0 to 8.
import { Extension } from '@tiptap/core';
import { INDENT_STEP_PX, clampIndent, indentFromMargin } from '../../../domain/compose';

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    indent: {
      indent: () => ReturnType;
      outdent: () => ReturnType;
    };
  }
}

const TYPES = ['paragraph', 'heading'];

function shift(delta: number) {
  return () =>
    ({ tr, state, dispatch }: { tr: import('@tiptap/pm/state').Transaction; state: import('@tiptap/pm/state').EditorState; dispatch?: unknown }) => {
      let changed = false;
      const { from, to } = state.selection;
      state.doc.nodesBetween(from, to, (node, pos) => {
        if (!TYPES.includes(node.type.name)) return true;
        const level = (node.attrs.indent as number) ?? 0;
        const next = clampIndent(level + delta);
        if (next !== level) {
          tr.setNodeMarkup(pos, undefined, { ...node.attrs, indent: next });
          changed = true;
        }
        return false;
      });
      if (changed && dispatch) (dispatch as (t: typeof tr) => void)(tr);
      return changed;
    };
}

export const Indent = Extension.create({
  name: 'indent',

  addGlobalAttributes() {
    return [
      {
        types: TYPES,
        attributes: {
          indent: {
            default: 0,
            parseHTML: (element: HTMLElement) => indentFromMargin(element.style.marginLeft),
            renderHTML: (attrs: Record<string, unknown>) => {
              const level = Number(attrs.indent) || 0;
              return level > 0 ? { style: `margin-left: ${level * INDENT_STEP_PX}px` } : {};
            },
          },
        },
      },
    ];
  },

  addCommands() {
    return { indent: shift(1), outdent: shift(-1) };
  },
});
