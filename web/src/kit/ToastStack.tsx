import { AlertCircle, CheckCircle2, Info, X } from 'lucide-react';
import { useToastStore, type Toast, type ToastKind } from '../stores/toastStore';

const ICONS: Record<ToastKind, typeof Info> = { success: CheckCircle2, error: AlertCircle, info: Info };

function ToastView({ toast, onDismiss }: { toast: Toast; onDismiss: (id: number) => void }) {
  const Icon = ICONS[toast.kind];
  return (
    <div className={`toast toast-${toast.kind} glass-surface glass-in`} data-kind={toast.kind}>
      <Icon className="toast-icon" size={16} aria-hidden="true" />
      <span className="toast-message">{toast.message}</span>
      {toast.action ? (
        <button
          type="button"
          className="toast-action"
          onClick={() => {
            toast.action?.onClick();
            onDismiss(toast.id);
          }}
        >
          {toast.action.label}
        </button>
      ) : null}
      <button type="button" className="toast-close" aria-label="Dismiss" onClick={() => onDismiss(toast.id)}>
        <X size={13} aria-hidden="true" />
      </button>
    </div>
  );
}

export function ToastStack() {
  const toasts = useToastStore((s) => s.toasts);
  const dismiss = useToastStore((s) => s.dismiss);
  return (
    <div className="toast-stack no-drag" role="status" aria-live="polite" aria-atomic="true">
      {toasts.map((t) => (
        <ToastView key={t.id} toast={t} onDismiss={dismiss} />
      ))}
    </div>
  );
}
