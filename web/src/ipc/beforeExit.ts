// Work that must finish before the page ends (a pending draft save): quitting, installing an
// update and reloading the page wait for it, never longer than BEFORE_EXIT_LIMIT_MS.

export type BeforeExitHook = () => unknown;

/** The longest the page waits for the hooks before it ends anyway. */
export const BEFORE_EXIT_LIMIT_MS = 1500;

const hooks = new Set<BeforeExitHook>();

/** Registers a hook; the answer removes it again. */
export function registerBeforeExit(hook: BeforeExitHook): () => void {
  hooks.add(hook);
  return () => {
    hooks.delete(hook);
  };
}

/** Runs every hook at once and settles when all have, or after the limit; never rejects. */
export function runBeforeExit(limitMs: number = BEFORE_EXIT_LIMIT_MS): Promise<void> {
  if (hooks.size === 0) return Promise.resolve();
  const all = Promise.allSettled(
    [...hooks].map((hook) => {
      try {
        return Promise.resolve(hook());
      } catch (e) {
        return Promise.reject(e);
      }
    }),
  );
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, limitMs);
  });
  return Promise.race([all.then(() => undefined), limit]).finally(() => clearTimeout(timer));
}
