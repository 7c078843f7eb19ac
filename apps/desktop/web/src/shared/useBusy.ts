// The busy flag of a component's commands. While a command runs its controls
// are disabled, and the web engine takes the focus off a control that becomes
// disabled, to the page body (HTML's focus fixup): a keyboard user's next key
// would scroll the page instead of choosing the next theme or engine. So the control that had
// the focus when the command began gets it back when the command ends, unless
// the focus has meanwhile gone to something else, the user has pressed
// somewhere else, or the control is gone or still disabled.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

interface Held {
  control: HTMLElement;
  release(): void;
}

export function useBusy(): [boolean, (busy: boolean) => void] {
  const [busy, setBusyState] = useState(false);
  const held = useRef<Held | null>(null);
  const drop = useCallback(() => {
    held.current?.release();
    held.current = null;
  }, []);

  const setBusy = useCallback(
    (next: boolean) => {
      const focused = document.activeElement;
      if (next && focused instanceof HTMLElement && focused !== document.body && focused !== held.current?.control) {
        drop();
        const control = focused;
        const elsewhere = (event: Event) => {
          if (!(event.target instanceof Node && control.contains(event.target))) drop();
        };
        document.addEventListener('pointerdown', elsewhere, true);
        held.current = {
          control,
          release() {
            document.removeEventListener('pointerdown', elsewhere, true);
          },
        };
      }
      setBusyState(next);
    },
    [drop],
  );

  // Before paint, with the control enabled again by the same commit.
  useLayoutEffect(() => {
    if (busy || held.current === null) return;
    const { control } = held.current;
    drop();
    const focused = document.activeElement;
    const lost = focused === null || focused === document.body;
    if (lost && control.isConnected && !control.matches(':disabled')) control.focus({ preventScroll: true });
  }, [busy, drop]);

  useEffect(() => drop, [drop]);
  return [busy, setBusy];
}
