// Feedback shown where the user is not looking is feedback lost. The document
// is the page's one scroller, and a view draws its error and status at its
// top, while the button that caused them may sit a screen further down.

import { useEffect, useRef, type RefObject } from 'react';

/** Scrolls the least that shows `element` whole; one already shown stays where it is. */
export function reveal(element: Element): void {
  const { top, bottom } = element.getBoundingClientRect();
  if (top >= 0 && bottom <= window.innerHeight) return;
  element.scrollIntoView({ block: 'nearest' });
}

/**
 * A ref for the element that shows `text`: whenever the text becomes another
 * non-empty one, the element is brought into view. Pass what is drawn, not
 * what is stored, so a text that shows only once a busy mark clears still
 * counts as new then.
 */
export function useRevealed<T extends Element>(text: string): RefObject<T | null> {
  const element = useRef<T>(null);
  useEffect(() => {
    if (text !== '' && element.current !== null) reveal(element.current);
  }, [text]);
  return element;
}
