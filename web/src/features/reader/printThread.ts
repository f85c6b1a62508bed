// Printing: the print document in an invisible sandboxed frame (no script runs in it, remote content
// only as the reader allows), its print dialog, then the frame is gone a second later.
import { printDocument, type PrintInput } from '../../domain/reader/printDocument';

export const PRINT_FRAME_LIFETIME_MS = 1000;

/** Sends the loaded print frame to the printer: its own print dialog. WebKit ignores print() under
 * WebDriver, so the automation hooks swap in one that prints through the test build's host. */
export type FramePrinter = (frame: HTMLIFrameElement) => void | Promise<unknown>;

let framePrinter: FramePrinter = (frame) => {
  frame.contentWindow?.focus();
  frame.contentWindow?.print();
};

export function setFramePrinter(printer: FramePrinter): void {
  framePrinter = printer;
}

export function printThread(input: PrintInput): void {
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-same-origin allow-modals');
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  frame.className = 'print-frame';
  // A page's width and no height: the document is laid out as it prints, so its height can be measured for the
  // print stylesheet, which shows only this frame when the window itself is printed.
  Object.assign(frame.style, { position: 'fixed', right: '0', bottom: '0', width: '180mm', height: '0', border: '0', visibility: 'hidden' });
  frame.addEventListener(
    'load',
    () => {
      const remove = () => setTimeout(() => frame.remove(), PRINT_FRAME_LIFETIME_MS);
      try {
        const height = frame.contentDocument?.documentElement.scrollHeight ?? 0;
        frame.style.setProperty('--print-frame-height', `${height + 48}px`);
        void Promise.resolve(framePrinter(frame))
          .catch((e: unknown) => console.error('print failed:', e))
          .finally(remove);
      } catch (e) {
        remove();
        throw e;
      }
    },
    { once: true },
  );
  frame.srcdoc = printDocument(input);
  document.body.appendChild(frame);
}
