import { runBeforeExit } from '../ipc/beforeExit';

/** "Reload window": pending work (a draft save) gets its chance, then the page starts again. */
export async function reloadWindow(): Promise<void> {
  await runBeforeExit();
  window.location.reload();
}
