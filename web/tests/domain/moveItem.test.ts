import { describe, expect, it } from 'vitest';
import { moveItem } from '../../src/domain/moveItem';

describe('moveItem', () => {
  const list = ['a', 'b', 'c', 'd'];
  it.each([
    [0, 2, ['b', 'c', 'a', 'd']],
    [3, 0, ['d', 'a', 'b', 'c']],
    [1, 3, ['a', 'c', 'd', 'b']],
    [2, 2, null],
    [-1, 2, null],
    [0, 4, null],
    [4, 0, null],
    [0.5, 1, null],
  ])('from %d to %d → %j', (from, to, out) => {
    expect(moveItem(list, from, to)).toEqual(out);
    expect(list).toEqual(['a', 'b', 'c', 'd']);
  });
});
