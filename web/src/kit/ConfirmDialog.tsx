import { AlertTriangle } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from './Button';
import { Dialog } from './Dialog';

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  message: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

/**
 * Escape cancels and a press on the backdrop cancels. A plain question confirms on Enter wherever the focus is; a
 * dangerous one opens on its cancel button and leaves Enter to the focused button, so the safe answer is the default.
 */
export function ConfirmDialog({
  open,
  title,
  message,
  confirmLabel = 'Confirm',
  cancelLabel = 'Cancel',
  danger = false,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  return (
    <Dialog
      open={open}
      role="alertdialog"
      title={title}
      onClose={onCancel}
      onKey={(event) => {
        if (danger || event.key !== 'Enter') return false;
        onConfirm();
        return true;
      }}
      icon={
        danger ? (
          <span className="dialog-danger-icon" aria-hidden="true">
            <AlertTriangle size={18} />
          </span>
        ) : null
      }
      footer={
        <>
          <Button variant="ghost" size="sm" onClick={onCancel} data-autofocus={danger || undefined}>
            {cancelLabel}
          </Button>
          <Button variant={danger ? 'danger' : 'primary'} size="sm" onClick={onConfirm} data-autofocus={!danger || undefined}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      <p className="dialog-message">{message}</p>
    </Dialog>
  );
}
