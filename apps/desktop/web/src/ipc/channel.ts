// Progress channels: frames reach the handler strictly in index order, each
// exactly once, whatever order they arrive in; the channel lets go of its
// registration once the end marker and every frame before it have been
// handed over. Single-threaded, like the rest of the page.

import { bridge, type IpcChannel } from './bridge';

export class OrderedDelivery<T> {
  private next = 0;
  private readonly held = new Map<number, T>();
  private endIndex: number | null = null;
  private released = false;

  constructor(
    private readonly handler: (message: T) => void,
    private readonly onRelease: () => void = () => {},
  ) {}

  get isReleased(): boolean {
    return this.released;
  }

  message(index: number, message: T): void {
    if (this.released || !Number.isSafeInteger(index) || index < this.next || this.held.has(index)) return;
    this.held.set(index, message);
    this.drain();
  }

  end(index: number): void {
    if (this.released || this.endIndex !== null || !Number.isSafeInteger(index) || index < 0) return;
    this.endIndex = index;
    this.drain();
  }

  private drain(): void {
    while (this.held.has(this.next)) {
      const message = this.held.get(this.next) as T;
      this.held.delete(this.next);
      this.next += 1;
      try {
        this.handler(message);
      } catch (failure) {
        // One bad frame must not silence the ones after it.
        console.error('progress handler failed', failure);
      }
    }
    if (this.endIndex !== null && this.next >= this.endIndex) {
      this.released = true;
      this.held.clear();
      this.onRelease();
    }
  }
}

/** A new channel for one call; pass it as the call's `progress` argument. */
export function progressChannel<T>(handler: (frame: T) => void): IpcChannel {
  let channel: IpcChannel | undefined;
  let arrivals = 0;
  const delivery = new OrderedDelivery<T>(handler, () => channel?.release?.());
  channel = bridge().channel(
    (message, index) => delivery.message(typeof index === 'number' ? index : arrivals++, message as T),
    (index) => delivery.end(index),
  );
  return channel;
}

/**
 * Runs one streaming call with a fresh channel. Frames that arrive after the
 * call has settled are dropped, so a late frame cannot come back after the
 * caller has cleared its progress display.
 */
export async function withProgress<F, R>(onFrame: (frame: F) => void, call: (progress: IpcChannel) => Promise<R>): Promise<R> {
  let settled = false;
  const progress = progressChannel<F>((frame) => {
    if (!settled) onFrame(frame);
  });
  try {
    return await call(progress);
  } finally {
    settled = true;
  }
}
