// The page's side of the shell's script interface. The shell's bridge script
// defines window.__ZOQ_IPC__ before the bundle runs; nothing else in the page
// touches it. Runs on the page's one thread.

export interface IpcChannel {
  readonly id: number;
  toJSON(): unknown;
  /** Present when the bridge wants to hear that the page is done with the channel. */
  release?(): void;
}

/**
 * Message handler of a channel. The bridge passes each frame's index when it
 * has one; the page puts frames in order itself, so a bridge that already
 * orders them (or passes no index) is served as well.
 */
export type ChannelMessageHandler = (message: unknown, index?: number) => void;
export type ChannelEndHandler = (index: number) => void;

export interface IpcBridge {
  invoke(cmd: string, args: object): Promise<unknown>;
  channel(onMessage: ChannelMessageHandler, onEnd?: ChannelEndHandler): IpcChannel;
}

declare global {
  interface Window {
    __ZOQ_IPC__?: IpcBridge;
  }
}

export function bridge(): IpcBridge {
  const found = window.__ZOQ_IPC__;
  if (!found) throw new Error('Launcher command bridge is unavailable');
  return found;
}
