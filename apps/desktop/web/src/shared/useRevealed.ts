// What the user's own action brings up, shown where the user is not looking,
// is lost: the document is the page's one scroller, a view draws its
// feedback at its top, and a plan or progress display may appear a screen
// below the button that asked for it. Only the user's own actions move the
// view: what a poll or a panel's first load shows stays where it is.

import { useEffect, useRef, type RefObject } from 'react';

/** Scrolls the least that shows `element` whole; one already shown stays where it is. */
export function reveal(element: Element): void {
  const { top, bottom } = element.getBoundingClientRect();
  if (top >= 0 && bottom <= window.innerHeight) return;
  element.scrollIntoView({ block: 'nearest' });
}

// A panel that leaves the page and comes back (a view left and entered
// again) shows what it showed before; only something new moves the view.
const revealedOnce = new WeakSet<object>();

const present = (shown: unknown) => shown !== null && shown !== undefined && shown !== false && shown !== '';

/**
 * A ref for the element that shows `shown`, what the user's own action
 * brought up: a feedback text, or a panel, plan or progress display (an
 * object or `true`). Whenever `shown` becomes another present value, the
 * element is brought into view; an object only once, however often its
 * element is drawn again. Pass nothing ('', null or false) for what the user
 * did not ask for. For a text pass what is drawn, not what is stored, so a
 * text that shows only once a busy mark clears counts as new then.
 */
export function useRevealed<T extends Element>(shown: unknown): RefObject<T | null> {
  const element = useRef<T>(null);
  useEffect(() => {
    if (!present(shown) || element.current === null) return;
    if (typeof shown === 'object' && shown !== null) {
      if (revealedOnce.has(shown)) return;
      revealedOnce.add(shown);
    }
    reveal(element.current);
  }, [shown]);
  return element;
}
