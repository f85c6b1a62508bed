import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast, toastStore } from '../../src/stores/toastStore';

const ids = () => toastStore.getState().toasts.map((t) => t.id);

describe('toastStore', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    toastStore.setState({ toasts: [] });
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['info', undefined, 3200],
    ['success', undefined, 3200],
    ['error', undefined, 15000],
    ['info', 500, 500],
  ] as const)('%s with duration %j stays %i ms', (kind, durationMs, lives) => {
    const id = toast.push({ kind, message: 'm', durationMs });
    expect(toastStore.getState().toasts[0]).toMatchObject({ id, kind, message: 'm', durationMs: lives });
    vi.advanceTimersByTime(lives - 1);
    expect(ids()).toEqual([id]);
    vi.advanceTimersByTime(1);
    expect(ids()).toEqual([]);
  });

  it('duration 0 keeps a toast until it is dismissed', () => {
    const id = toast.push({ kind: 'error', message: 'kept', durationMs: 0 });
    vi.advanceTimersByTime(10 * 60 * 1000);
    expect(ids()).toEqual([id]);
    toast.dismiss(id);
    expect(ids()).toEqual([]);
  });

  it('keeps pushes in order, counts ids up after dismissals and ignores a gone id', () => {
    const a = toast.info('a');
    const b = toast.success('b');
    toast.dismiss(a);
    const c = toast.error('c');
    expect(b).toBe(a + 1);
    expect(c).toBe(b + 1);
    expect(ids()).toEqual([b, c]);

    const before = toastStore.getState().toasts;
    toast.update(a, { message: 'changed' });
    toast.dismiss(a);
    expect(toastStore.getState().toasts).toBe(before);
  });

  it('update merges fields without restarting the timer', () => {
    const id = toast.info('Indexing 1 / 3…');
    vi.advanceTimersByTime(3000);
    toast.update(id, { message: 'Indexing 2 / 3…' });
    expect(toastStore.getState().toasts[0]).toMatchObject({ id, kind: 'info', message: 'Indexing 2 / 3…' });
    vi.advanceTimersByTime(200);
    expect(ids()).toEqual([]);
  });

  it('a timer firing after a manual dismissal removes nothing else', () => {
    const a = toast.info('a');
    toast.dismiss(a);
    const b = toast.push({ kind: 'info', message: 'b', durationMs: 0 });
    vi.advanceTimersByTime(5000);
    expect(ids()).toEqual([b]);
  });
});
