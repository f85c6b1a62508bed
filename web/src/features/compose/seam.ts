// The compose store as the shell's seam sees it: whether the composer covers the keys or the
// reader column, and the ways the keys and the Outbox open it.
import type { ComposeSeam, Seam } from '../../app/seams';
import type { Thread } from '../../domain/threading';
import { composeStore, type ComposeRequest } from '../../stores/composeStore';
import { prefsStore } from '../../stores/prefsStore';

let last: ComposeSeam | null = null;
let lastKey = '';

function snapshot(): ComposeSeam {
  const s = composeStore.getState();
  const shown = s.open && !s.minimized;
  const docked = shown && !s.poppedOut && prefsStore.getState().readingPane === 'right';
  const key = `${shown}:${docked}`;
  if (last && key === lastKey) return last;
  lastKey = key;
  last = {
    composerShown: shown,
    composerDocked: docked,
    composeFromActive: () => composeStore.getState().composeFromActive(),
    // The shell hands over the mail list's own conversations.
    openReply: (thread, html, text, signature) =>
      composeStore.getState().openReply(thread as unknown as Thread, html, text, signature),
    openReplyAll: (thread, html, text, own, signature) =>
      composeStore.getState().openReplyAll(thread as unknown as Thread, html, text, own, signature),
    openForward: (thread, html, text, signature) =>
      composeStore.getState().openForward(thread as unknown as Thread, html, text, signature),
    openComposeWith: (prefill) => composeStore.getState().openComposeWith(prefill as ComposeRequest),
  };
  return last;
}

export const composeSeamStore: Seam<ComposeSeam> = {
  getState: snapshot,
  subscribe: (listener) => {
    const a = composeStore.subscribe(listener);
    const b = prefsStore.subscribe(listener);
    return () => {
      a();
      b();
    };
  },
};
