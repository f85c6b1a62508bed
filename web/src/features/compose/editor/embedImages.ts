// Pasted and dropped image files go into the body as data: URLs; large ones are refused.
import type { Editor } from '@tiptap/core';
import { NodeSelection, TextSelection } from '@tiptap/pm/state';
import { toast } from '../../../stores/toastStore';

export const MAX_EMBED_BYTES = 5 * 1024 * 1024;

export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

/** Inserts the image and puts the cursor after it: left selected, the next pasted image would replace it. */
export function insertImage(editor: Editor, src: string): void {
  editor.chain().focus().setImage({ src }).run();
  const { selection, doc } = editor.state;
  if (selection instanceof NodeSelection) {
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.near(doc.resolve(selection.to))));
  }
  editor.commands.scrollIntoView();
}

/** Handles the image files of a paste or drop; answers whether the event was handled. */
export function embedImageFiles(editor: Editor, data: DataTransfer | null | undefined): boolean {
  const images = Array.from(data?.files ?? []).filter((f) => f.type.startsWith('image/'));
  if (images.length === 0) return false;
  for (const file of images) {
    if (file.size > MAX_EMBED_BYTES) {
      toast.error(`Image too large to embed (max 5 MB): ${file.name || 'pasted image'}`);
      continue;
    }
    readAsDataUrl(file).then(
      (src) => insertImage(editor, src),
      () => {},
    );
  }
  return true;
}
