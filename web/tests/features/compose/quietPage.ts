// The composer's page with nothing around it: no layout to observe, a host that answers every call with
// nothing (the page's own logging only needs an answer), and its warnings kept out of the output.
import { vi } from 'vitest';
import { installFakeHost } from '../../host/fakeHost';

class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}

export function quietComposerPage(): void {
  vi.stubGlobal('ResizeObserver', NoResize);
  installFakeHost(() => null, { keepWindow: true });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
}
