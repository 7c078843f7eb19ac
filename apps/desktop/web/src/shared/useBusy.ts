// The busy flag of a component's commands. While a command runs its controls
// are disabled, and the web engine takes the focus off a control that becomes
// disabled, to the page body: a keyboard user's next key would scroll the
// page instead of choosing the next theme or engine. So the focus is held
// where it was when the command began and given back when it ends (focus.ts):
// to the same control, or, when that is still disabled or gone, where the
// page's focus keeper places it. The hold ends as soon as the focus goes
// anywhere else or the user presses elsewhere.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { holdFocus, type FocusHold } from './focus';

interface Held {
  control: Element;
  hold: FocusHold;
}

export function useBusy(): [boolean, (busy: boolean) => void] {
  const [busy, setBusyState] = useState(false);
  const held = useRef<Held | null>(null);
  const drop = useCallback(() => {
    held.current?.hold.release();
    held.current = null;
  }, []);

  const setBusy = useCallback(
    (next: boolean) => {
      const focused = document.activeElement;
      const holding = held.current !== null && held.current.control === focused && held.current.hold.kept();
      if (next && focused instanceof HTMLElement && focused !== document.body && !holding) {
        drop();
        held.current = { control: focused, hold: holdFocus({ givesBack: true }) };
      }
      setBusyState(next);
    },
    [drop],
  );

  // Before paint, with the control enabled again by the same commit.
  useLayoutEffect(() => {
    if (busy || held.current === null) return;
    const { hold } = held.current;
    held.current = null;
    hold.restore();
  }, [busy]);

  useEffect(() => drop, [drop]);
  return [busy, setBusy];
}
