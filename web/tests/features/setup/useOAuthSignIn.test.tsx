// @vitest-environment happy-dom
import '../../kit/dom';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { useOAuthSignIn } from '../../../src/features/setup/hooks';
import { installFakeHost } from '../../host/fakeHost';

describe('a sign-in bound to its form', () => {
  it('leaving the form cancels the waiting sign-in and drops the late result', async () => {
    let finish: (v: unknown) => void = () => {};
    const ipc = installFakeHost((cmd) =>
      cmd === 'oauth_sign_in' ? new Promise((resolve) => (finish = resolve)) : null,
    );
    let signIn: ReturnType<typeof useOAuthSignIn> | null = null;
    function Form() {
      signIn = useOAuthSignIn();
      return null;
    }
    const root = createRoot(document.createElement('div'));
    act(() => root.render(<Form />));
    const answer = signIn!('google', 'ann@x.test');
    act(() => root.unmount());
    expect(ipc.calls.map((c) => c.cmd)).toEqual(['oauth_sign_in', 'oauth_cancel_sign_in']);
    finish({ handle: 'late', email: 'ann@x.test' });
    await expect(answer).resolves.toBeNull();
    expect(ipc.calls.filter((c) => c.cmd === 'oauth_discard').map((c) => c.args)).toEqual([{ handle: 'late' }]);
  });
});
