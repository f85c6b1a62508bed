// @vitest-environment happy-dom
import '../../kit/dom';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { CloudError } from '../../../src/domain/cloudError';
import { CloudSignInPanel } from '../../../src/features/cloud';
import { cloudStore } from '../../../src/stores/cloudStore';

const INFO = { web: { apple: true, google: true }, email: true };
let root: Root;
let host: HTMLDivElement;
const original = cloudStore.getState();

beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  cloudStore.setState(original, true);
});

const text = () => host.textContent ?? '';
const alerts = () => [...host.querySelectorAll('[role=alert]')].map((a) => a.textContent);
const button = (label: string) => [...host.querySelectorAll('button')].find((b) => b.textContent === label)!;

describe('the sign-in panel', () => {
  it.each([
    ['cancelled', []],
    ['timeout', ['The sign-in in the browser took too long. Try again.']],
    ['offline', ['Pelory could not reach its server. Check the connection and try again.']],
  ] as const)('a browser sign-in ending %s goes back to the choices with %j', async (code, shown) => {
    let fail!: () => void;
    cloudStore.setState({
      info: INFO,
      signInWithBrowser: () => new Promise((_, reject) => (fail = () => reject(new CloudError(code)))),
    });
    await act(async () => root.render(<CloudSignInPanel />));
    await act(async () => button('Continue with Apple').click());
    expect(text()).toContain('Continue in your browser to finish signing in.');
    await act(async () => fail());
    expect(text()).toContain('Continue with email');
    expect(alerts()).toEqual(shown);
  });

  it('opens saying it is connecting, not that the service cannot be reached', async () => {
    let firstFrame = '';
    cloudStore.setState({
      info: null,
      // Asked right after the panel's first frame was drawn.
      loadInfo: () => {
        firstFrame = text();
        return new Promise(() => {});
      },
    });
    await act(async () => root.render(<CloudSignInPanel />));
    expect(firstFrame).toBe('Connecting…');
    expect(text()).toBe('Connecting…');
  });

  it('offers only the ways the service names, and says so when it cannot be reached', async () => {
    let loads = 0;
    cloudStore.setState({ info: null, loadInfo: async () => void (loads += 1) });
    await act(async () => root.render(<CloudSignInPanel />));
    expect(text()).toContain("Pelory can't reach its server. Check your connection and try again.");
    await act(async () =>
      cloudStore.setState({ loadInfo: async () => cloudStore.setState({ info: { ...INFO, web: { apple: false, google: true } } }) }),
    );
    expect(loads).toBe(1); // the panel asked as it opened
    await act(async () => button('Try again').click());
    expect([...host.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Continue with Google', 'Continue with email']);
  });
});
