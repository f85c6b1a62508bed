// A view's subscription to one field of a plugged store; the fallback stands while it is unplugged.
import { useSyncExternalStore } from 'react';
import { seamsVersion, subscribeSeams, type Seam } from './seams';

export function useSeam<S, T>(get: () => Seam<S> | null, select: (state: S) => T, fallback: T): T {
  useSyncExternalStore(subscribeSeams, seamsVersion);
  const seam = get();
  return useSyncExternalStore(
    seam ? seam.subscribe : noSubscribe,
    () => (seam ? select(seam.getState()) : fallback),
  );
}

const noSubscribe = () => () => {};
