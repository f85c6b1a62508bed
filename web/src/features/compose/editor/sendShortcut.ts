// Ctrl/Cmd+Enter sends: the editor swallows the key so it inserts nothing, and the composer's own
// key handler, which still sees it, sends.
import { Extension } from '@tiptap/core';

export const SendShortcut = Extension.create({
  name: 'sendShortcut',
  priority: 1000,
  addKeyboardShortcuts() {
    return { 'Mod-Enter': () => true };
  },
});
