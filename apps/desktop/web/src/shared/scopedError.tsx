// An error text that belongs to the view, panel or action that raised it.
// The owner names its scope (the view shown, a selected item, ...): when the
// scope changes the text reads empty, so an error never follows the user to
// another view, and a failure that arrives after the user left is not shown
// on return either. Each new attempt clears the text.

import { useCallback, useState, type RefObject } from 'react';
import { describeError } from '../ipc/errors';
import { useRevealed } from './useRevealed';

export interface ScopedError {
  /** The text to show for the current scope; empty when there is none. */
  readonly error: string;
  /** Whether the text comes from work the user did not start (a poll, a first load). */
  readonly quiet: boolean;
  /** Shows the failure's text (describeError) in the scope it was raised in. */
  fail(failure: unknown, quiet?: boolean): void;
  /** Shows a text of the page's own in the current scope. */
  show(text: string, quiet?: boolean): void;
  clear(): void;
}

interface Entry {
  scope: unknown;
  visit: number;
}

/**
 * Without a scope the text lives as long as the component. `fail` and `show`
 * are bound to the visit of the scope they were taken in: call the ones of
 * the render that started the work.
 */
export function useScopedError(scope: unknown = null): ScopedError {
  const [entry, setEntry] = useState<Entry>({ scope, visit: 0 });
  let visit = entry.visit;
  if (!Object.is(entry.scope, scope)) {
    // Adjusting state while rendering: React renders again before committing.
    visit = entry.visit + 1;
    setEntry({ scope, visit });
  }
  const [shown, setShown] = useState<{ visit: number; text: string; quiet: boolean } | null>(null);
  const show = useCallback((text: string, quiet = false) => setShown({ visit, text, quiet }), [visit]);
  const fail = useCallback((failure: unknown, quiet = false) => show(describeError(failure), quiet), [show]);
  const clear = useCallback(() => setShown(null), []);
  const current = shown !== null && shown.visit === visit ? shown : null;
  return { error: current?.text ?? '', quiet: current?.quiet ?? false, fail, show, clear };
}

/**
 * The display of an error text: an alert block, nothing when empty. A text
 * that answers the user's own action (not `quiet`) is brought into view.
 */
export function ErrorAlert({ text, quiet = false, block = false }: { text: string; quiet?: boolean; block?: boolean }) {
  const alert = useRevealed<HTMLElement>(quiet ? '' : text);
  if (text === '') return null;
  return block ? (
    <div className="error" role="alert" ref={alert as RefObject<HTMLDivElement>}>
      {text}
    </div>
  ) : (
    <p className="error" role="alert" ref={alert as RefObject<HTMLParagraphElement>}>
      {text}
    </p>
  );
}
