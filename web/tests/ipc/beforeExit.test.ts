import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { registerBeforeExit } from '../../src/ipc/beforeExit';
import { ipcClient } from '../../src/ipc/ipcClient';
import { installFakeHost, type FakeHost } from '../host/fakeHost';

describe('before-exit hooks', () => {
  let fake: FakeHost;
  const removers: (() => void)[] = [];
  const hook = (fn: () => unknown) => removers.push(registerBeforeExit(fn));
  beforeEach(() => {
    vi.useFakeTimers();
    fake = installFakeHost();
  });
  afterEach(() => {
    removers.splice(0).forEach((r) => r());
    vi.useRealTimers();
  });

  it.each([
    ['appQuit', () => ipcClient.appQuit(), 'app_quit'],
    ['updaterApply', () => ipcClient.updaterApply('/data/update/0.6.0-pelory'), 'updater_apply'],
  ])('%s waits for a pending save before the host call', async (_name, call, cmd) => {
    let saved = false;
    hook(() => new Promise<void>((resolve) => setTimeout(() => ((saved = true), resolve()), 400)));
    void call();
    await vi.advanceTimersByTimeAsync(399);
    expect(fake.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved).toBe(true);
    expect(fake.calls.map((c) => c.cmd)).toEqual([cmd]);
  });

  it('waits 1.5 s at most, and a failing or throwing hook does not hold the quit', async () => {
    hook(() => new Promise(() => {}));
    hook(() => Promise.reject(new Error('disk full')));
    hook(() => {
      throw new Error('boom');
    });
    void ipcClient.appQuit();
    await vi.advanceTimersByTimeAsync(1499);
    expect(fake.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.calls.map((c) => c.cmd)).toEqual(['app_quit']);
  });

  it('a removed hook is not awaited; with none the call goes out at once', async () => {
    const remove = registerBeforeExit(() => new Promise(() => {}));
    remove();
    void ipcClient.appQuit();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.calls.map((c) => c.cmd)).toEqual(['app_quit']);
  });
});
