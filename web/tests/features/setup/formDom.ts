// Mounting a set-up form in happy-dom and working its fields the way React hears a user.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';

export interface Mounted {
  container: HTMLElement;
  render(node: ReactNode): void;
}

export function useMountedForm(): Mounted {
  const mounted = {} as Mounted;
  let root: Root;
  beforeEach(() => {
    mounted.container = document.createElement('div');
    document.body.append(mounted.container);
    root = createRoot(mounted.container);
    mounted.render = (node) => act(() => root.render(node));
  });
  afterEach(() => {
    act(() => root.unmount());
    mounted.container.remove();
  });
  return mounted;
}

export function setValue(input: HTMLInputElement, value: string): void {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export async function submit(container: HTMLElement): Promise<void> {
  await act(async () => {
    container.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  });
}
