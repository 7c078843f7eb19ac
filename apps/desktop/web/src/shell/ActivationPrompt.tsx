// Shows the request at the head of the shell's activation inbox and lets the
// user follow or dismiss it. An outside request never navigates by itself:
// that happens only after the user's choice, once the back end has confirmed
// that this very request was acknowledged. The request is the user's own
// second launch, so the prompt is brought into view, once for each request.

import { useState } from 'react';
import { invoke } from '../ipc/client';
import type { ActivationDestination, ActivationRequest } from '../ipc/types';
import { ErrorAlert, useScopedError } from '../shared/scopedError';
import { useBusy } from '../shared/useBusy';
import { useRevealed } from '../shared/useRevealed';
import { useLatestPoll, usePollGuard } from './useLatestPoll';

export interface ActivationPromptProps {
  onProject(path: string): void;
  onProjectPlugins(id: string): void;
  onWorkspace(page: string): void;
}

const headings: Record<ActivationDestination['kind'], string> = {
  project: 'Project open request',
  project_plugins: 'Review project dependencies',
  workspace: 'Workspace navigation request',
};

function body(destination: ActivationDestination): string {
  switch (destination.kind) {
    case 'project':
      return destination.path;
    case 'workspace':
      return destination.page;
    case 'project_plugins':
      return 'Open the registered project’s dependency page.';
  }
}

export function ActivationPrompt({ onProject, onProjectPlugins, onWorkspace }: ActivationPromptProps) {
  const [shown, setShown] = useState<ActivationRequest | null>(null);
  // A failed poll shows where it is; a failed acknowledgement is the user's own.
  const error = useScopedError();
  const [acting, setActing] = useBusy();
  const guard = usePollGuard();
  const { show: showError } = error;
  useLatestPoll<ActivationRequest | null>('activation_next', 1000, guard, setShown, (text) => showError(text, true));

  const acknowledge = async (follow: boolean) => {
    const request = shown;
    if (request === null || guard.acting.current) return;
    guard.acting.current = true;
    guard.sequence.current += 1;
    setActing(true);
    error.clear();
    const fail = error.fail;
    try {
      const removed = await invoke<boolean>('activation_acknowledge', { id: request.id });
      if (removed === true && follow) {
        const destination = request.destination;
        if (destination.kind === 'project') onProject(destination.path);
        else if (destination.kind === 'project_plugins') onProjectPlugins(destination.id);
        else if (destination.kind === 'workspace') onWorkspace(destination.page);
      }
      setShown(null);
    } catch (failure) {
      fail(failure);
    } finally {
      guard.acting.current = false;
      setActing(false);
    }
  };

  const known = shown !== null && Object.hasOwn(headings, shown.destination?.kind);
  // Each poll answers a fresh object: the request is its id.
  const panel = useRevealed<HTMLElement>(known ? `request ${shown.id}` : '');
  return (
    <>
      <ErrorAlert text={error.error} quiet={error.quiet} />
      {shown !== null && known && (
        <section className="panel" aria-label="External activation" ref={panel}>
          <h2>{headings[shown.destination.kind]}</h2>
          <p className="path-value">{body(shown.destination)}</p>
          <div className="engine-actions">
            <button type="button" disabled={acting} onClick={() => void acknowledge(true)}>
              {shown.destination.kind === 'workspace' ? 'Open workspace' : 'Review project'}
            </button>
            <button type="button" data-destructive disabled={acting} onClick={() => void acknowledge(false)}>
              Dismiss
            </button>
          </div>
        </section>
      )}
    </>
  );
}
