// @vitest-environment happy-dom
import '../../kit/dom';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useRecognition } from '../../../src/features/setup/hooks';
import { installFakeHost, type FakeHost } from '../../host/fakeHost';

let seen: { domain: string | undefined; imap: string | undefined } = { domain: undefined, imap: undefined };
function Probe({ email }: { email: string }) {
  const { recognition, preset } = useRecognition(email, true);
  seen = { domain: recognition?.domain, imap: preset?.imap.host };
  return null;
}

let root: Root;
let ipc: FakeHost;
const pending = new Map<string, (value: unknown) => void>();

beforeEach(() => {
  vi.useFakeTimers();
  pending.clear();
  ipc = installFakeHost((cmd, args) =>
    cmd === 'discover_mail_settings' ? new Promise((resolve) => pending.set(String(args.domain), resolve)) : null,
  );
  root = createRoot(document.createElement('div'));
});
afterEach(() => {
  act(() => root.unmount());
  vi.useRealTimers();
});

const found = (host: string) => ({
  mx: [],
  autoconfig: { imap: { host, port: 993, security: 'ssl', username: null }, smtp: null },
  srv: { imap: null, smtp: null },
});
const asked = () => ipc.calls.filter((c) => c.cmd === 'discover_mail_settings').map((c) => c.args.domain);
const type = (email: string) => act(() => root.render(<Probe email={email} />));

describe('discovery while typing an address', () => {
  it('waits for 500 ms of quiet and asks once for the last domain', async () => {
    type('ann@one.test');
    await act(() => vi.advanceTimersByTimeAsync(300));
    type('ann@two.test');
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(asked()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(asked()).toEqual(['two.test']);
    await act(async () => pending.get('two.test')!(found('imap.two.test')));
    expect(seen).toEqual({ domain: 'two.test', imap: 'imap.two.test' });
  });

  it('an answer for a domain typed past is dropped', async () => {
    type('ann@late.test');
    await act(() => vi.advanceTimersByTimeAsync(500));
    type('ann@now.test');
    await act(async () => pending.get('late.test')!(found('imap.late.test')));
    expect(seen).toEqual({ domain: undefined, imap: 'mail.now.test' });
  });
});
