import { describe, expect, it, vi } from 'vitest';
import { progressChannel, OrderedDelivery, withProgress } from '../src/ipc/channel';
import { invoke, loneSurrogateMessage } from '../src/ipc/client';
import { describeError } from '../src/ipc/errors';
import { FakeBackend } from './fakeBackend';

describe('invoke', () => {
  it('sends the arguments and resolves with the answer', async () => {
    const backend = new FakeBackend();
    backend.install();
    backend.on('engine_default', (args) => ({ chosen: args.id }));
    await expect(invoke('engine_default', { id: 3 })).resolves.toEqual({ chosen: 3 });
    expect(backend.calls).toEqual([{ cmd: 'engine_default', args: { id: 3 } }]);
    expect(backend.violations).toEqual([]);
  });

  it('fails with the command error unchanged', async () => {
    const backend = new FakeBackend();
    backend.install();
    const error = { code: 'busy', message: 'held' };
    backend.on('engine_list', () => Promise.reject(error));
    await expect(invoke('engine_list')).rejects.toBe(error);
  });

  it('shows a misspelt command\'s plain failure unchanged', async () => {
    const backend = new FakeBackend();
    backend.install();
    const failure = await invoke('engine_lst' as never).catch((e: unknown) => e);
    expect(describeError(failure)).toBe('Command engine_lst not found');
  });

  it('refuses an argument left undefined, since it never reaches the wire', async () => {
    const backend = new FakeBackend();
    backend.install();
    backend.on('project_pin', null);
    await expect(invoke('project_pin', { id: 'p', installation: undefined })).rejects.toMatch(/installation/);
    expect(backend.violations).toEqual(['project_pin: missing key `installation`']);
  });

  it('refuses a text holding a lone surrogate before it reaches the wire, and sends paired ones', async () => {
    const backend = new FakeBackend();
    backend.install();
    backend.on('project_pin', null);
    const refused = { code: 'invalid_input', message: loneSurrogateMessage };
    for (const name of ['\uD800', 'a\uDC00b', 'end\uD83D', '\uDE00\uD83D']) {
      await expect(invoke('project_pin', { id: name, installation: null })).rejects.toEqual(refused);
    }
    await expect(invoke('project_pin', { id: 'p', installation: null, nested: { list: ['ok', '\uDFFF'] } } as never)).rejects.toEqual(
      refused,
    );
    expect(backend.calls).toEqual([]);
    await invoke('project_pin', { id: 'smile \uD83D\uDE00', installation: null });
    expect(backend.calls).toEqual([{ cmd: 'project_pin', args: { id: 'smile \uD83D\uDE00', installation: null } }]);
  });

  it('fails without a bridge instead of throwing', async () => {
    await expect(invoke('engine_list')).rejects.toThrow('Launcher command bridge is unavailable');
  });
});

describe('progress channels', () => {
  it('hands over in index order, once each, and releases after the end marker and every frame', () => {
    const seen: unknown[] = [];
    const release = vi.fn();
    const delivery = new OrderedDelivery<number>((m) => seen.push(m), release);
    delivery.message(0, 0);
    delivery.message(2, 2);
    delivery.end(3);
    expect(seen).toEqual([0]);
    expect(release).not.toHaveBeenCalled();
    delivery.message(0, 99);
    delivery.message(1, 1);
    expect(seen).toEqual([0, 1, 2]);
    expect(release).toHaveBeenCalledTimes(1);
    delivery.message(3, 3);
    expect(seen).toEqual([0, 1, 2]);
  });

  it('keeps going after a handler throws', () => {
    const seen: number[] = [];
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const delivery = new OrderedDelivery<number>((m) => {
      seen.push(m);
      if (m === 1) throw new Error('bad frame');
    });
    for (const i of [2, 1, 0, 3]) delivery.message(i, i);
    expect(seen).toEqual([0, 1, 2, 3]);
    expect(spy).toHaveBeenCalledTimes(1);
  });

  it('travels as a reference through a real call and reaches the handler in order', async () => {
    const backend = new FakeBackend();
    backend.install();
    backend.on('download_run', (_args, channel) => {
      channel.frame(0, { target: 'a.zip', received: 0, total: 10 });
      channel.frame(2, { target: 'a.zip', received: 10, total: 10 });
      channel.end(3);
      channel.frame(1, { target: 'a.zip', received: 5, total: 10 });
      return null;
    });
    const frames: unknown[] = [];
    const progress = progressChannel((frame) => frames.push(frame));
    await invoke('download_run', { id: null, progress });
    expect(backend.violations).toEqual([]);
    expect(backend.calls[0].args.progress).toEqual({ __zoq_channel: progress.id });
    expect(frames.map((f) => (f as { received: number }).received)).toEqual([0, 5, 10]);
    expect(backend.released).toEqual([progress.id]);
  });

  it('drops frames that arrive after the call settled', async () => {
    const backend = new FakeBackend();
    backend.install();
    let channelId = 0;
    backend.on('update_apply', (args, channel) => {
      channelId = (args.progress as { __zoq_channel: number }).__zoq_channel;
      channel.frame(0, { phase: 'download', received: 1, total: null });
      return null;
    });
    const frames: unknown[] = [];
    await withProgress(
      (frame) => frames.push(frame),
      (progress) => invoke('update_apply', { version: '1.2.0', confirmed: true, progress }),
    );
    backend.frame(channelId, 1, { phase: 'verify_and_install', received: 1, total: 1 });
    expect(frames).toEqual([{ phase: 'download', received: 1, total: null }]);
    expect(backend.violations).toEqual([]);
  });

  it('serves a bridge that passes no index in arrival order', () => {
    let deliver: ((m: unknown, i?: number) => void) | undefined;
    window.__ZOQ_IPC__ = {
      invoke: () => Promise.resolve(null),
      channel: (onMessage) => {
        deliver = onMessage;
        return { id: 1, toJSON: () => ({ __zoq_channel: 1 }) };
      },
    };
    const seen: unknown[] = [];
    progressChannel((m) => seen.push(m));
    deliver!('a');
    deliver!('b');
    expect(seen).toEqual(['a', 'b']);
  });
});
