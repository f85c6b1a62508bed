// Printing: the print document in an invisible sandboxed frame (no script runs in it, remote content
// only as the reader allows), its print dialog, then the frame is gone a second later.
import { printDocument, type PrintInput } from '../../domain/reader/printDocument';

export const PRINT_FRAME_LIFETIME_MS = 1000;

export function printThread(input: PrintInput): void {
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-same-origin allow-modals');
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  frame.className = 'print-frame';
  Object.assign(frame.style, { position: 'fixed', right: '0', bottom: '0', width: '0', height: '0', border: '0', visibility: 'hidden' });
  frame.addEventListener(
    'load',
    () => {
      try {
        frame.contentWindow?.focus();
        frame.contentWindow?.print();
      } finally {
        setTimeout(() => frame.remove(), PRINT_FRAME_LIFETIME_MS);
      }
    },
    { once: true },
  );
  frame.srcdoc = printDocument(input);
  document.body.appendChild(frame);
}
