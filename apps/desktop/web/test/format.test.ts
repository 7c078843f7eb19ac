import { describe, expect, it } from 'vitest';
import { describeConstraint, formatBytes, formatGiB, gibToBytes } from '../src/shared/format';

describe('formatBytes and formatGiB', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KiB'],
    [1536, '1.5 KiB'],
    [1280, '1.3 KiB'],
    [1024 * 1024 - 1, '1024.0 KiB'],
    [1024 * 1024, '1.0 MiB'],
    [1024 ** 3, '1.00 GiB'],
    [10 * 1024 ** 3 + 5 * 1024 ** 2, '10.00 GiB'],
  ])('formatBytes(%d) is %j', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it.each([
    [0, '0.00 GiB'],
    [512, '0.00 GiB'],
    [1024 ** 3 / 2, '0.50 GiB'],
    [20 * 1024 ** 3, '20.00 GiB'],
  ])('formatGiB(%d) is %j', (n, text) => {
    expect(formatGiB(n)).toBe(text);
  });
});

describe('describeConstraint', () => {
  it.each([
    [{ min_inclusive: '1.2.0', allow_prerelease: true }, '≥ 1.2.0, prereleases allowed'],
    [{}, 'Any stable version'],
    [{ exact: '2.0.0', min_inclusive: '1.0.0' }, '2.0.0'],
    [{ exact: null, min_inclusive: '1.0.0', max_exclusive: '2.0.0' }, '≥ 1.0.0, < 2.0.0'],
    [{ min_inclusive: '', max_exclusive: '3', allow_prerelease: false }, '< 3'],
  ])('%j reads %j', (constraint, text) => {
    expect(describeConstraint(constraint)).toBe(text);
  });
});

describe('gibToBytes', () => {
  // [text, maximum installed size (> 0), cache quota or trim (>= 0)]
  it.each([
    ['', null, 0],
    [' ', null, null],
    ['abc', null, null],
    ['-1', null, null],
    ['0', null, 0],
    ['0.5', 536_870_912, 536_870_912],
    ['1.3', 1_395_864_371, 1_395_864_371],
    ['1.5abc', null, null],
    ['0x10', null, null],
    ['Infinity', null, null],
    ['1e400', null, null],
    ['1e3', null, null],
    [' 12 ', null, null],
    ['50', 50 * 1024 ** 3, 50 * 1024 ** 3],
    ['8388607', 8_388_607 * 1024 ** 3, 8_388_607 * 1024 ** 3],
    ['8388608', null, null],
    ['0.0000000001', null, 0],
  ])('%j gives %j and %j', (text, positive, nonNegative) => {
    expect(gibToBytes(text, 'positive')).toBe(positive);
    expect(gibToBytes(text, 'nonNegative')).toBe(nonNegative);
  });
});
