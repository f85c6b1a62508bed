import { describe, expect, it, vi } from 'vitest';
import { formatLogValue, frontendLog } from '../../src/ipc/frontendLog';
import { installFakeHost, removeHost } from '../host/fakeHost';

const sentLines = (fake: ReturnType<typeof installFakeHost>) =>
  fake.calls.filter((c) => c.cmd === 'log_frontend').map((c) => c.args);

describe('frontendLog', () => {
  it('error logs a text and an error object with its stack, and mirrors the values on the console', () => {
    const fake = installFakeHost();
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const err = new TypeError('boom');
    err.stack = 'TypeError: boom\n    at load (db.ts:1:1)';

    frontendLog.error('open failed:', err);

    expect(sentLines(fake)).toEqual([
      { level: 'error', message: 'open failed: TypeError: boom\nTypeError: boom\n    at load (db.ts:1:1)' },
    ]);
    expect(consoleError).toHaveBeenCalledTimes(1);
    expect(consoleError.mock.calls[0]![0]).toBe('[fe]');
    expect(consoleError.mock.calls[0]![1]).toBe('open failed:');
    expect(consoleError.mock.calls[0]![2]).toBe(err); // the values themselves, not the joined text
  });

  it.each<[string, unknown, string]>([
    ['a text unchanged', 'a "quoted" text', 'a "quoted" text'],
    ['a number as JSON', 42, '42'],
    ['an object as JSON', { a: [1, null], b: 'x' }, '{"a":[1,null],"b":"x"}'],
    ['null as JSON', null, 'null'],
    ['undefined by its plain text', undefined, 'undefined'],
    ['a bigint by its plain text', 10n, '10'],
    ['an error without a stack', Object.assign(new Error('no stack'), { stack: undefined }), 'Error: no stack'],
    ['a rejection text of the back end', 'imap: login: password refused', 'imap: login: password refused'],
  ])('%s', (_label, value, text) => {
    expect(formatLogValue(value)).toBe(text);
  });

  it('a value with a cycle is logged by its plain text conversion', () => {
    const fake = installFakeHost();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const cyclic: Record<string, unknown> = { name: 'loop' };
    cyclic.self = cyclic;
    frontendLog.info('state', cyclic, 3);
    expect(sentLines(fake)).toEqual([{ level: 'info', message: 'state [object Object] 3' }]);
    expect(formatLogValue(Object.create(null))).toBe('{}');
  });

  it.each([
    ['info', 'info'],
    ['warn', 'warn'],
    ['error', 'error'],
    ['debug', 'debug'],
  ] as const)('%s goes to the console %s output and to log_frontend at that level', (level, consoleMethod) => {
    const fake = installFakeHost();
    const spies = {
      info: vi.spyOn(console, 'info').mockImplementation(() => {}),
      warn: vi.spyOn(console, 'warn').mockImplementation(() => {}),
      error: vi.spyOn(console, 'error').mockImplementation(() => {}),
      debug: vi.spyOn(console, 'debug').mockImplementation(() => {}),
    };
    frontendLog[level]('x', 1);
    expect(sentLines(fake)).toEqual([{ level, message: 'x 1' }]);
    for (const [name, spy] of Object.entries(spies)) {
      expect(spy).toHaveBeenCalledTimes(name === consoleMethod ? 1 : 0);
    }
    expect(spies[consoleMethod]).toHaveBeenCalledWith('[fe]', 'x', 1);
  });

  it('never fails: a refused log_frontend and a missing host are ignored', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    installFakeHost(() => Promise.reject('io: disk full'));
    expect(frontendLog.warn('first')).toBeUndefined();
    removeHost();
    expect(() => frontendLog.warn('second')).not.toThrow();
    // Let any unhandled rejection surface inside this test.
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});
