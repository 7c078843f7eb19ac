// The page's panels follow the back end's state through one feed: the
// command client reports every call that changes state (by kind,
// ../ipc/stateChanges.ts) as it settles, answered or failed, and a panel that
// shows a kind reloads, or updates in place, when it hears of a change made
// anywhere on the page.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { revisionOf, subscribeToChanges, type StateChange, type StateKind } from '../ipc/stateChanges';

const kindsOf = (key: string) => key.split(' ') as StateKind[];

/** The latest revision of `kinds`: it rises whenever a command anywhere on the page changed one of them. */
export function useStateRevision(...kinds: StateKind[]): number {
  const key = kinds.join(' ');
  const read = useCallback(() => revisionOf(kindsOf(key)), [key]);
  return useSyncExternalStore(subscribeToChanges, read);
}

/**
 * Keeps `load` in step with `kinds`: it runs again after each change of one
 * of them, unless a run started since reads that change already. The owner
 * makes its own loads through the function returned and says when its own
 * action runs (`busy`): a change heard then waits for the action's end, so
 * an action that reloads after its own command is not followed by a second
 * load. Nobody asked for a follow-up run, so its failure goes to
 * `onFailure`, to be shown where it is.
 */
export function useFollowedLoad(
  kinds: readonly StateKind[],
  load: () => Promise<void>,
  onFailure: (failure: unknown) => void,
  busy = false,
): () => Promise<void> {
  const key = kinds.join(' ');
  const revision = useStateRevision(...kinds);
  const latest = useRef({ load, onFailure });
  latest.current = { load, onFailure };
  // The revision that the last run started reads.
  const read = useRef(revision);
  const run = useCallback(() => {
    read.current = revisionOf(kindsOf(key));
    return latest.current.load();
  }, [key]);
  useEffect(() => {
    if (busy || revision <= read.current) return;
    run().catch((failure: unknown) => latest.current.onFailure(failure));
  }, [revision, busy, run]);
  return run;
}

/** Hears every change of state, for a panel that updates in place from what the answer says. */
export function useStateChanges(listener: (change: StateChange) => void): void {
  const latest = useRef(listener);
  latest.current = listener;
  useEffect(() => subscribeToChanges((change) => latest.current(change)), []);
}

/**
 * Runs `reload` after each change that `follows` picks, once the owner's own
 * action (`busy`) has ended; for a panel that takes some changes in place
 * from their answers and reads again after the others. Changes heard while
 * one run is pending make one run. Its failure goes to `onFailure`.
 */
export function useFollowedReload(
  follows: (change: StateChange) => boolean,
  reload: () => Promise<void>,
  onFailure: (failure: unknown) => void,
  busy: boolean,
): void {
  const [stale, setStale] = useState(false);
  const latest = useRef({ follows, reload, onFailure });
  latest.current = { follows, reload, onFailure };
  useStateChanges((change) => {
    if (latest.current.follows(change)) setStale(true);
  });
  useEffect(() => {
    if (!stale || busy) return;
    setStale(false);
    latest.current.reload().catch((failure: unknown) => latest.current.onFailure(failure));
  }, [stale, busy]);
}
