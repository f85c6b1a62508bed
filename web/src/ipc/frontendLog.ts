// The page's logger: lines go to the back end's log file (target "frontend") and to the console.
import type { LogLevel } from '../types/ipc';
import { ipcClient } from './ipcClient';

function isErrorObject(value: unknown): value is Error {
  return value instanceof Error || Object.prototype.toString.call(value) === '[object Error]';
}

function plainText(value: unknown): string {
  try {
    return String(value);
  } catch {
    // e.g. an object without a prototype
    return Object.prototype.toString.call(value);
  }
}

/** One logged value as text: errors with their stack, texts unchanged, the rest as JSON. */
export function formatLogValue(value: unknown): string {
  if (isErrorObject(value)) {
    const head = `${value.name}: ${value.message}`;
    return value.stack ? `${head}\n${value.stack}` : head;
  }
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    // undefined, functions and symbols have no JSON text
    return json === undefined ? plainText(value) : json;
  } catch {
    return plainText(value);
  }
}

export function writeFrontendLog(level: LogLevel, values: unknown[]): void {
  let line: string;
  try {
    line = values.map(formatLogValue).join(' ');
  } catch {
    line = '';
  }
  // Never awaited: logging must not hold up or fail its caller.
  ipcClient.logFrontend(level, line).catch(() => {});

  switch (level) {
    case 'error':
      console.error('[fe]', ...values);
      break;
    case 'warn':
      console.warn('[fe]', ...values);
      break;
    case 'debug':
      console.debug('[fe]', ...values);
      break;
    default:
      console.info('[fe]', ...values);
  }
}

export const frontendLog = {
  info: (...values: unknown[]): void => writeFrontendLog('info', values),
  warn: (...values: unknown[]): void => writeFrontendLog('warn', values),
  error: (...values: unknown[]): void => writeFrontendLog('error', values),
  debug: (...values: unknown[]): void => writeFrontendLog('debug', values),
};
