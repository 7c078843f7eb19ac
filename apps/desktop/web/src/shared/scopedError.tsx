// An error text that belongs to the view, panel or action that raised it.
// The owner names its scope (the view shown, a selected item, ...): when the
// scope changes the text reads empty, so an error never follows the user to
// another view, and a failure that arrives after the user left is not shown
// on return either. Each new attempt clears the text.

import { useCallback, useState } from 'react';
import { describeError } from '../ipc/errors';

export interface ScopedError {
  /** The text to show for the current scope; empty when there is none. */
  readonly error: string;
  /** Shows the failure's text (describeError) in the scope it was raised in. */
  fail(failure: unknown): void;
  /** Shows a text of the page's own in the current scope. */
  show(text: string): void;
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
  const [shown, setShown] = useState<{ visit: number; text: string } | null>(null);
  const show = useCallback((text: string) => setShown({ visit, text }), [visit]);
  const fail = useCallback((failure: unknown) => show(describeError(failure)), [show]);
  const clear = useCallback(() => setShown(null), []);
  const error = shown !== null && shown.visit === visit ? shown.text : '';
  return { error, fail, show, clear };
}

/** The display of an error text: an alert block, nothing when empty. */
export function ErrorAlert({ text, block = false }: { text: string; block?: boolean }) {
  if (text === '') return null;
  return block ? (
    <div className="error" role="alert">
      {text}
    </div>
  ) : (
    <p className="error" role="alert">
      {text}
    </p>
  );
}
