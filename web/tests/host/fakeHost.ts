// A stand-in for the shim the host injects: records every call as it would travel (JSON) and lets
// a test answer, reject, emit events and push channel messages.
import { vi } from 'vitest';
import type { HostChannel, PeloryHost } from '../../src/host/bridge';

export interface RecordedCall {
  cmd: string;
  /** The arguments as the host receives them (after JSON serialisation, channels included). */
  args: Record<string, unknown>;
  /** The very object the page handed over. */
  raw: Record<string, unknown> | undefined;
}

export type Answer = (cmd: string, args: Record<string, unknown>) => unknown;

export interface FakeHost {
  host: PeloryHost;
  calls: RecordedCall[];
  channels: FakeChannel[];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  answer: Answer;
}

export class FakeChannel implements HostChannel {
  static next = 1;
  readonly id = FakeChannel.next++;
  onmessage: ((message: unknown) => void) | null | undefined = null;
  toJSON() {
    return { __channel__: this.id };
  }
  push(message: unknown) {
    this.onmessage?.(message);
  }
}

/**
 * Installs a fake `window.__PELORY_HOST__`. `answer` gives each call's result; throwing or
 * returning a rejected promise rejects the call (the shim always rejects with a text).
 */
export function installFakeHost(answer: Answer = () => null, options: { keepWindow?: boolean } = {}): FakeHost {
  const calls: RecordedCall[] = [];
  const channels: FakeChannel[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  const fake: FakeHost = {
    calls,
    channels,
    answer,
    host: undefined as unknown as PeloryHost,
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };

  class Channel extends FakeChannel {
    constructor() {
      super();
      channels.push(this);
    }
  }

  fake.host = Object.freeze({
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
      const wire = args === undefined ? {} : (JSON.parse(JSON.stringify(args)) as Record<string, unknown>);
      calls.push({ cmd, args: wire, raw: args });
      try {
        return Promise.resolve(fake.answer(cmd, wire));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const own = (payload: unknown) => handler(payload);
      set.add(own);
      return Promise.resolve(() => {
        listeners.get(event)?.delete(own);
      });
    },
    Channel,
  });

  // keepWindow: a DOM environment's window gains the global instead of being replaced.
  if (options.keepWindow) Object.defineProperty(window, '__PELORY_HOST__', { value: fake.host, configurable: true, writable: true });
  else vi.stubGlobal('window', { __PELORY_HOST__: fake.host });
  return fake;
}

/** A page opened outside the host: a window without the global. */
export function removeHost(): void {
  vi.stubGlobal('window', {});
}
