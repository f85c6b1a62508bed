// The page's short notices. Nothing of them is stored; each lives until its timer or a dismissal.
import { create } from 'zustand';

export type ToastKind = 'info' | 'success' | 'error';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
  action?: ToastAction;
  /** 0 keeps the toast until it is dismissed. */
  durationMs: number;
}

export interface ToastInput {
  kind: ToastKind;
  message: string;
  action?: ToastAction;
  durationMs?: number;
}

export const DEFAULT_DURATION_MS = 3200;
export const ERROR_DURATION_MS = 15000;

export function defaultDuration(kind: ToastKind): number {
  return kind === 'error' ? ERROR_DURATION_MS : DEFAULT_DURATION_MS;
}

export interface ToastState {
  toasts: Toast[];
  push(input: ToastInput): number;
  update(id: number, fields: Partial<Omit<Toast, 'id'>>): void;
  dismiss(id: number): void;
}

let nextId = 1;

export const toastStore = create<ToastState>()((set, get) => ({
  toasts: [],
  push({ kind, message, action, durationMs }) {
    const id = nextId++;
    const duration = durationMs ?? defaultDuration(kind);
    const entry: Toast = { id, kind, message, durationMs: duration };
    if (action) entry.action = action;
    set({ toasts: [...get().toasts, entry] });
    // A timer that fires after a manual dismissal finds nothing to remove.
    if (duration > 0) setTimeout(() => get().dismiss(id), duration);
    return id;
  },
  update(id, fields) {
    const { toasts } = get();
    if (!toasts.some((t) => t.id === id)) return;
    set({ toasts: toasts.map((t) => (t.id === id ? { ...t, ...fields, id } : t)) });
  },
  dismiss(id) {
    const { toasts } = get();
    if (!toasts.some((t) => t.id === id)) return;
    set({ toasts: toasts.filter((t) => t.id !== id) });
  },
}));

export const useToastStore = toastStore;

/** The short forms every view uses. */
export const toast = {
  info: (message: string) => toastStore.getState().push({ kind: 'info', message }),
  success: (message: string) => toastStore.getState().push({ kind: 'success', message }),
  error: (message: string) => toastStore.getState().push({ kind: 'error', message }),
  push: (input: ToastInput) => toastStore.getState().push(input),
  update: (id: number, fields: Partial<Omit<Toast, 'id'>>) => toastStore.getState().update(id, fields),
  dismiss: (id: number) => toastStore.getState().dismiss(id),
};
