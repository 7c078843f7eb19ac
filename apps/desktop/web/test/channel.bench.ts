// Reorder buffer throughput: 10,000 frames (a 10 GiB archive at one frame per
// MiB) in order and in reversed pairs. Run with `npx vitest bench --run`.
import { bench, describe } from 'vitest';
import { OrderedDelivery } from '../src/ipc/channel';

const frames = 10_000;

describe('OrderedDelivery, 10,000 frames', () => {
  bench('in order', () => {
    let latest = 0;
    const delivery = new OrderedDelivery<number>((m) => (latest = m));
    for (let i = 0; i < frames; i += 1) delivery.message(i, i);
    delivery.end(frames);
    if (latest !== frames - 1) throw new Error('lost frames');
  });

  bench('pairs swapped', () => {
    let latest = 0;
    const delivery = new OrderedDelivery<number>((m) => (latest = m));
    for (let i = 0; i < frames; i += 2) {
      delivery.message(i + 1, i + 1);
      delivery.message(i, i);
    }
    delivery.end(frames);
    if (latest !== frames - 1) throw new Error('lost frames');
  });

  bench('fully reversed', () => {
    let latest = 0;
    const delivery = new OrderedDelivery<number>((m) => (latest = m));
    for (let i = frames - 1; i >= 0; i -= 1) delivery.message(i, i);
    delivery.end(frames);
    if (latest !== frames - 1) throw new Error('lost frames');
  });
});
