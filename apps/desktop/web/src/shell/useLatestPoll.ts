// A poll that calls at once and then on every tick of a fixed timer, never
// waiting for the call before. Only the answer of the latest call started is
// applied, and none while the owner's own action runs: the owner raises the
// sequence number when its action starts, which drops the answers in flight.

import { useEffect, useRef, type MutableRefObject } from 'react';
import { invoke } from '../ipc/client';
import type { CommandName } from '../ipc/commandTable';
import { describeError } from '../ipc/errors';

export interface PollGuard {
  /** True while the owner's action runs: ticks are skipped and answers dropped. */
  acting: MutableRefObject<boolean>;
  /** Raised by each poll started and by each action of the owner. */
  sequence: MutableRefObject<number>;
}

export function usePollGuard(): PollGuard {
  const acting = useRef(false);
  const sequence = useRef(0);
  return { acting, sequence };
}

export function useLatestPoll<T>(
  command: CommandName,
  periodMs: number,
  guard: PollGuard,
  onAnswer: (answer: T) => void,
  onError: (text: string) => void,
): void {
  const answer = useRef(onAnswer);
  const error = useRef(onError);
  answer.current = onAnswer;
  error.current = onError;
  const { acting, sequence } = guard;

  useEffect(() => {
    let alive = true;
    const tick = () => {
      if (acting.current) return;
      sequence.current += 1;
      const started = sequence.current;
      invoke<T>(command).then(
        (value) => {
          if (alive && !acting.current && started === sequence.current) answer.current(value);
        },
        (failure: unknown) => {
          if (alive) error.current(describeError(failure));
        },
      );
    };
    tick();
    const timer = setInterval(tick, periodMs);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [command, periodMs, acting, sequence]);
}
