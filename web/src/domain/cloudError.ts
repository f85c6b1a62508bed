// The cloud service's failures as the page names them, and the texts the user sees for them.
import type { CloudResponse } from '../types';
import { errorText } from './errorText';

export const CLOUD_ERROR_CODES = [
  'offline',
  'failed',
  'unauthorized',
  'sync_off',
  'too_many',
  'unavailable',
  'invalid_code',
  'cancelled',
  'timeout',
] as const;
export type CloudErrorCode = (typeof CLOUD_ERROR_CODES)[number];

export class CloudError extends Error {
  readonly code: CloudErrorCode;
  constructor(code: CloudErrorCode) {
    super(code);
    this.name = 'CloudError';
    this.code = code;
  }
}

/**
 * The error a rejected command stands for: a rejection text that is one of `known` keeps its code, anything else
 * is "failed". `cloud_request` knows only "offline"; the browser sign-in also "cancelled" and "timeout".
 */
export function cloudRejection(reason: unknown, known: readonly CloudErrorCode[] = ['offline']): CloudError {
  const text = errorText(reason);
  const code = known.find((c) => c === text);
  return new CloudError(code ?? 'failed');
}

const BY_STATUS: Record<number, CloudErrorCode> = {
  401: 'unauthorized',
  409: 'sync_off',
  429: 'too_many',
  503: 'unavailable',
};

/** The body of a successful answer; any other status throws its `CloudError`. */
export function cloudAnswerBody<T = unknown>(response: CloudResponse): T {
  const { status, body } = response;
  if (status >= 200 && status <= 299) return body as T;
  const named = body !== null && typeof body === 'object' ? (body as { error?: unknown }).error : undefined;
  throw new CloudError(status === 400 && named === 'invalid_code' ? 'invalid_code' : (BY_STATUS[status] ?? 'failed'));
}

const MESSAGES: Partial<Record<CloudErrorCode, string>> = {
  offline: 'Pelory could not reach its server. Check the connection and try again.',
  invalid_code: 'That code is not right, or it has expired.',
  too_many: 'Too many tries. Wait a few minutes and try again.',
  timeout: 'The sign-in in the browser took too long. Try again.',
  unavailable: 'The Pelory server cannot do that right now. Try again later.',
};
const FALLBACK = 'Something went wrong. Try again.';

/** The text shown for a failure of an action the user started; null when nothing is shown (a cancel). */
export function cloudErrorMessage(error: unknown): string | null {
  const code = error instanceof CloudError ? error.code : 'failed';
  if (code === 'cancelled') return null;
  return MESSAGES[code] ?? FALLBACK;
}
