// Dropping one folder's bodies from memory, as a folder made anew under its old name needs.
import { beforeEach, describe, expect, it } from 'vitest';
import { bodyKey, bodyStore, clearFolderBodies, resetBodyStoreForTests, type BodyEntry } from '../../src/stores/bodyStore';

const entry = (text: string): BodyEntry => ({ html: null, text, attachments: [], unsubscribe: null });

beforeEach(() => resetBodyStoreForTests());

describe('clearFolderBodies', () => {
  it('drops the bodies, loading marks and errors of that folder only', () => {
    const keys = [bodyKey(1, 'A', 5), bodyKey(1, 'A', 6), bodyKey(1, 'A:B', 5), bodyKey(1, 'AB', 5), bodyKey(2, 'A', 5)];
    const all = <T,>(value: T) => Object.fromEntries(keys.map((k) => [k, value]));
    bodyStore.setState({ bodies: all(entry('old')), loading: all(false), errors: all(null) });
    clearFolderBodies(1, 'A');
    const kept = [bodyKey(1, 'A:B', 5), bodyKey(1, 'AB', 5), bodyKey(2, 'A', 5)];
    const { bodies, loading, errors } = bodyStore.getState();
    expect([Object.keys(bodies), Object.keys(loading), Object.keys(errors)]).toEqual([kept, kept, kept]);
  });
});
