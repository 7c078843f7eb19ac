import { describe, expect, it } from 'vitest';
import { describeError, errorGuidance } from '../src/ipc/errors';

describe('describeError', () => {
  it.each([
    [null, 'null'],
    [undefined, 'undefined'],
    ['Command engine_lst not found', 'Command engine_lst not found'],
    [42, '42'],
    [{}, '[object Object]'],
    [{ code: 'io' }, '[object Object]'],
    [{ message: 'plain' }, 'plain'],
    [{ message: 'numeric code', code: 5 }, 'numeric code'],
    [{ message: 'm', code: 'busy' }, '[busy] m. Finish competing operations and retry.'],
    [{ message: 'm', code: 'trust' }, '[trust] m. Verify publisher trust and current signed metadata. Do not bypass verification.'],
    // The guidance is a sentence of its own: a message that ends one keeps its own stop.
    [
      { message: 'Engine view is not available in this build yet', code: 'internal' },
      '[internal] Engine view is not available in this build yet. Review local diagnostics if the failure persists.',
    ],
    [{ message: 'Disk full.', code: 'io' }, '[io] Disk full. Check local storage, access and available space.'],
    [{ message: 'Really?  ', code: 'io' }, '[io] Really? Check local storage, access and available space.'],
    [{ message: 'Refused "x."', code: 'blocked' }, '[blocked] Refused "x." Resolve the reported constraint before retrying.'],
    [{ message: '', code: 'busy' }, '[busy] Finish competing operations and retry.'],
    [{ message: 'no stop', code: 'distribution' }, '[distribution] no stop'],
    [{ message: 'm', code: 'platform' }, '[platform] m'],
    [{ message: 'm', code: 'lifecycle' }, '[lifecycle] m'],
    [{ message: 'm', code: 'no_such_code' }, '[no_such_code] m'],
    [{ message: 'm', code: 'constructor' }, '[constructor] m'],
    [{ message: 'm', code: '__proto__' }, '[__proto__] m'],
    [{ message: 17, code: 'io' }, '[io] 17. Check local storage, access and available space.'],
    [new Error('thrown'), 'thrown'],
  ])('%j reads %j', (failure, text) => {
    expect(describeError(failure)).toBe(text);
  });

  it('has a sentence for each of the 13 codes and none for the domain codes', () => {
    expect(errorGuidance.size).toBe(13);
    for (const code of ['lifecycle', 'distribution', 'launcher_update', 'platform']) expect(errorGuidance.has(code)).toBe(false);
  });

  it('reads an object without a prototype', () => {
    const bare = Object.create(null) as object;
    expect(describeError(bare)).toBe('[object Object]');
  });
});
