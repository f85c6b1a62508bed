import { describe, expect, it } from 'vitest';
import { cloudAnswerBody, CloudError, cloudErrorMessage, cloudRejection } from '../../src/domain/cloudError';

function codeOf(run: () => unknown): string | null {
  try {
    run();
    return null;
  } catch (e) {
    return e instanceof CloudError ? e.code : `not a CloudError: ${String(e)}`;
  }
}

describe('cloudAnswerBody', () => {
  it.each([
    [200, { ok: 1 }, null],
    [204, null, null],
    [299, 'x', null],
    [401, { error: 'unauthorized' }, 'unauthorized'],
    [409, null, 'sync_off'],
    [429, null, 'too_many'],
    [503, null, 'unavailable'],
    [400, { error: 'invalid_code' }, 'invalid_code'],
    [400, { error: 'bad_email' }, 'failed'],
    [400, 'invalid_code', 'failed'],
    [404, { error: 'invalid_code' }, 'failed'],
    [500, null, 'failed'],
    [300, null, 'failed'],
  ])('status %i with %j → %s', (status, body, code) => {
    expect(codeOf(() => cloudAnswerBody({ status, body }))).toBe(code);
  });

  it('returns the body of a success', () => {
    expect(cloudAnswerBody({ status: 200, body: { user: { id: 'u' } } })).toEqual({ user: { id: 'u' } });
  });
});

describe('cloudRejection', () => {
  it.each([
    ['offline', undefined, 'offline'],
    ['Offline', undefined, 'failed'],
    ['offline: no route', undefined, 'failed'],
    [new Error('offline'), undefined, 'offline'],
    ['cancelled', undefined, 'failed'],
    ['cancelled', ['cancelled', 'timeout', 'offline'] as const, 'cancelled'],
    ['timeout', ['cancelled', 'timeout', 'offline'] as const, 'timeout'],
    ['TLS handshake failed', ['cancelled', 'timeout', 'offline'] as const, 'failed'],
  ])('%j → %s', (reason, known, code) => {
    const error = cloudRejection(reason, known);
    expect([error.code, error.message]).toEqual([code, code]);
  });
});

describe('cloudErrorMessage', () => {
  it.each([
    [new CloudError('cancelled'), null],
    [new CloudError('offline'), 'Pelory could not reach its server. Check the connection and try again.'],
    [new CloudError('invalid_code'), 'That code is not right, or it has expired.'],
    [new CloudError('too_many'), 'Too many tries. Wait a few minutes and try again.'],
    [new CloudError('timeout'), 'The sign-in in the browser took too long. Try again.'],
    [new CloudError('unavailable'), 'The Pelory server cannot do that right now. Try again later.'],
    [new CloudError('unauthorized'), 'Something went wrong. Try again.'],
    [new CloudError('sync_off'), 'Something went wrong. Try again.'],
    [new Error('cancelled'), 'Something went wrong. Try again.'],
    ['offline', 'Something went wrong. Try again.'],
  ])('%s → %j', (error, message) => {
    expect(cloudErrorMessage(error)).toBe(message);
  });
});
