// The only code of the page that touches the global the host injects into the top frame.
// Everything else reaches the host through these functions and the service wrappers beside them.

export type UnlistenFn = () => void;

/** A progress channel as the host's shim makes it. */
export interface HostChannel {
  onmessage: ((message: unknown) => void) | null | undefined;
  toJSON(): { __channel__: number };
}

/** The frozen global `window.__PELORY_HOST__`. */
export interface PeloryHost {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  Channel: new () => HostChannel;
}

declare global {
  interface Window {
    __PELORY_HOST__?: PeloryHost;
  }
}

/** Rejection text of every call made where the host did not inject its bridge (a plain browser tab). */
export const HOST_MISSING_TEXT =
  'The Pelory host is not available (window.__PELORY_HOST__ is missing); this page runs only inside Pelory.';

// Looked up at every call: the shim may be injected after this module loads, and tests swap it.
function currentHost(): PeloryHost | undefined {
  if (typeof window === 'undefined') return undefined;
  return window.__PELORY_HOST__ ?? undefined;
}

/** Whether the page runs inside the host. */
export function hasHost(): boolean {
  return currentHost() !== undefined;
}

// Rejections that reach the page are texts; this keeps that true even when something
// other than the host's shim throws on the way.
function asText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  try {
    return String(reason);
  } catch {
    return Object.prototype.toString.call(reason);
  }
}

/**
 * A channel the host can push messages to while a command runs. Pass it as an argument value;
 * it reaches the host as `{"__channel__": id}`.
 */
export class Channel<T = unknown> {
  private readonly inner: HostChannel | null;
  private handler: ((message: T) => void) | null = null;

  constructor(onmessage?: (message: T) => void) {
    let inner: HostChannel | null = null;
    const host = currentHost();
    if (host) {
      try {
        inner = new host.Channel();
      } catch {
        inner = null;
      }
    }
    this.inner = inner;
    if (inner) inner.onmessage = (message) => this.handler?.(message as T);
    if (onmessage) this.handler = onmessage;
  }

  get onmessage(): ((message: T) => void) | null {
    return this.handler;
  }

  set onmessage(handler: ((message: T) => void) | null) {
    this.handler = handler;
  }

  /** The shim's own channel object, or null outside the host. */
  get hostChannel(): HostChannel | null {
    return this.inner;
  }

  toJSON(): { __channel__: number } {
    return this.inner ? this.inner.toJSON() : { __channel__: -1 };
  }
}

// The shim knows its own channel objects; hand those over rather than our wrappers.
function forHost(args: Record<string, unknown>): Record<string, unknown> {
  let out: Record<string, unknown> | null = null;
  for (const key of Object.keys(args)) {
    const value = args[key];
    if (value instanceof Channel && value.hostChannel) {
      out ??= { ...args };
      out[key] = value.hostChannel;
    }
  }
  return out ?? args;
}

/**
 * Calls a command or a host service. Resolves with its JSON answer (null for none); rejects with
 * the host's error text. Never throws synchronously.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = currentHost();
  if (!host) return Promise.reject(HOST_MISSING_TEXT);
  let pending: Promise<unknown>;
  try {
    pending = Promise.resolve(host.invoke(cmd, forHost(args)));
  } catch (e) {
    return Promise.reject(asText(e));
  }
  return pending.then(
    (value) => value as T,
    (reason: unknown) => Promise.reject(asText(reason)),
  );
}

/** Listens to an event the host pushes; resolves with the function that stops listening. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  const host = currentHost();
  if (!host) return Promise.reject(HOST_MISSING_TEXT);
  try {
    return Promise.resolve(host.listen(event, (payload) => handler(payload as T))).then(
      (unlisten) => unlisten,
      (reason: unknown) => Promise.reject(asText(reason)),
    );
  } catch (e) {
    return Promise.reject(asText(e));
  }
}
