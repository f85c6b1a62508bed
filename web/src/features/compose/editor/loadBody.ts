// The composer's editor lives on from one message to the next. An opening puts the new message in it
// as a fresh start: no undo step for the replaced content and no history left over, so Undo can never
// bring the text of the message that was left into this one.
import type { Editor } from '@tiptap/core';
import { EditorState, Selection } from '@tiptap/pm/state';
import { foldLongQuotes } from './foldedQuote';

/** Puts the cursor at the start of the body without focusing it or recording an undo step. */
export function cursorToStart(editor: Editor): void {
  const { state } = editor;
  editor.view.dispatch(state.tr.setSelection(Selection.atStart(state.doc)).setMeta('addToHistory', false));
}

/** Starts the undo history afresh, keeping the document and the selection. */
export function forgetHistory(editor: Editor): void {
  const { state } = editor;
  // A new state starts every plugin anew, the history among them.
  editor.view.updateState(EditorState.create({ doc: state.doc, selection: state.selection, plugins: state.plugins }));
  // What follows the editor (the toolbar's Undo and Redo) reads it again on a transaction; this one changes nothing.
  editor.view.dispatch(editor.state.tr.setMeta('addToHistory', false).setMeta('preventUpdate', true));
}

/** Replaces the body with a message's HTML (long quotes folded, cursor at the start), without an
 *  update and with no history behind it. */
export function loadBody(editor: Editor, html: string): void {
  editor.chain().setMeta('addToHistory', false).setContent(html, { emitUpdate: false }).run();
  foldLongQuotes(editor);
  cursorToStart(editor);
  forgetHistory(editor);
}
