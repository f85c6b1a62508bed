// What the end-to-end tests of the shell drive in the page (loaded only under automation).
import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { plugCompose, type ComposeSeam, type Seam } from '../app/seams';
import { setSetting } from '../db/settings';
import type { Theme } from '../domain/theme';
import { registerBeforeExit } from '../ipc/beforeExit';
import { ConfirmDialog } from '../kit/ConfirmDialog';
import { prefsStore } from '../stores/prefsStore';
import { toast, type ToastKind } from '../stores/toastStore';

let dialogRoot: Root | null = null;

export const shellHooks = Object.freeze({
  setTheme: (theme: Theme) => prefsStore.getState().setTheme(theme),
  setCloseToTray: (on: boolean) => prefsStore.getState().setCloseToTray(on),
  setLaunchAtLogin: (on: boolean) => prefsStore.getState().setLaunchAtLogin(on),
  /** Work before the page ends: the settings row `key` is written "1" when the app quits through its hooks. */
  markOnExit: (key: string) => {
    registerBeforeExit(() => setSetting(key, '1'));
  },
  toast: (kind: ToastKind, message: string, durationMs = 0, actionLabel?: string) =>
    toast.push({ kind, message, durationMs, action: actionLabel ? { label: actionLabel, onClick: () => {} } : undefined }),
  /** Draws a confirm dialog over the window; answers how it was closed through `dialogOutcome`. */
  showConfirm(title: string, message: string, danger = false, confirmLabel?: string) {
    const host = document.createElement('div');
    document.body.append(host);
    dialogRoot = createRoot(host);
    const close = (outcome: string) => {
      document.documentElement.dataset.dialogOutcome = outcome;
      dialogRoot?.unmount();
      host.remove();
      dialogRoot = null;
    };
    flushSync(() =>
      dialogRoot!.render(
        <ConfirmDialog
          open
          title={title}
          message={message}
          danger={danger}
          confirmLabel={confirmLabel}
          onConfirm={() => close('confirm')}
          onCancel={() => close('cancel')}
        />,
      ),
    );
  },
  /** The next drawing of the layout throws (a store that fails while being read). */
  crashInterface(message: string) {
    const broken: Seam<ComposeSeam> = {
      getState() {
        throw new Error(message);
      },
      subscribe: () => () => {},
    };
    plugCompose(broken);
  },
  /** Takes the failing store away again, so "Try again" can draw the interface. */
  mendInterface: () => plugCompose(null),
});
