// What the user's own action brings up, shown where the user is not looking,
// is lost: the document is the page's one scroller, a view draws its
// feedback at its top, and a plan or progress display may appear a screen
// below the button that asked for it. Only the user's own actions bring
// something into view: what a poll or a panel's first load shows stays where
// it is, and so does an answer that arrives once the user has moved the
// focus elsewhere (focusWhereLeft). The control that keeps the focus stays
// in the window beside the answer; where the two cannot both be shown, the
// focus goes to the answer.
//
// An answer often fills in after it appears (a progress frame adds its
// archive line, an installed reference adds its project form, a panel above
// reads its list and pushes it down), so what was brought into view is held
// there, with the least scroll, whatever changes the layout. The user lets
// go by scrolling or by acting outside what is held; a view opened afresh
// lets go too (releaseRevealed).

import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import { broughtUp, focusWhereLeft, placeFocus } from './focus';

// What is held, oldest first.
let held: Element[] = [];
let observer: ResizeObserver | null = null;
let listening = false;
// Where the document was scrolled to when what is held was last kept in
// view: a scroll anywhere else is the user's (by the scrollbar, say) or
// another panel's.
let keptAt = 0;

// Keys that scroll the document unless a field or a select takes them (a
// space also a button).
const scrollKeys = new Set(['PageUp', 'PageDown', 'Home', 'End', 'ArrowUp', 'ArrowDown', ' ']);
const fields = 'input, select, textarea, [contenteditable]';
function scrolls(event: KeyboardEvent): boolean {
  if (!scrollKeys.has(event.key) || !(event.target instanceof Element)) return false;
  return event.target.closest(event.key === ' ' ? `${fields}, button, summary` : fields) === null;
}

function hold(elements: Element[]): void {
  held = elements;
  observer?.disconnect();
  observer = null;
  if (held.length === 0 || typeof ResizeObserver === 'undefined') return;
  observer = new ResizeObserver(() => keep());
  // The held elements grow themselves; whatever grows above them grows their ancestors.
  const watched = new Set<Element>();
  for (const element of held) {
    for (let node: Element | null = element; node !== null; node = node.parentElement) watched.add(node);
  }
  for (const node of watched) observer.observe(node);
}

/** Lets go of everything held: the user is looking elsewhere now. */
export function releaseRevealed(): void {
  if (held.length > 0) hold([]);
}

function onAction(event: Event): void {
  if (held.length === 0) return;
  const target = event.target instanceof Node ? event.target : null;
  if (event instanceof KeyboardEvent && scrolls(event)) {
    releaseRevealed();
    return;
  }
  // Acting inside what is held (its own button, its field) keeps it: its answer fills it in.
  const kept = held.filter((element) => target !== null && element.contains(target));
  if (kept.length !== held.length) hold(kept);
}

function onScroll(event: Event): void {
  if (event.target === document && Math.abs(window.scrollY - keptAt) >= 1) releaseRevealed();
}

function listen(): void {
  if (listening) return;
  listening = true;
  const options = { capture: true, passive: true };
  for (const type of ['pointerdown', 'click', 'keydown']) document.addEventListener(type, onAction, options);
  for (const type of ['wheel', 'touchmove']) document.addEventListener(type, releaseRevealed, options);
  document.addEventListener('scroll', onScroll, options);
}

function keep(revealing = false): void {
  const connected = held.filter((element) => element.isConnected);
  if (connected.length !== held.length) hold(connected);
  if (held.length === 0) return;
  lineUp(revealing);
  keptAt = window.scrollY;
}

// The control the user acted on, where the focus still is, outside what is
// held: it stays in the window with what its action brought up.
function focusedControl(): HTMLElement | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body || active.closest('main') === null) return null;
  return held.some((element) => element.contains(active)) ? null : active;
}

/**
 * Scrolls the least that shows what is held: as many of the latest revealed
 * as fit the window together, at least the latest one, and the focused
 * control next to it; one taller than the window shows its head. When the
 * latest and the focused control cannot both be shown as it is revealed,
 * the focus goes to the latest. What is shown already stays where it is.
 */
function lineUp(revealing: boolean): void {
  const height = window.innerHeight;
  let top = Infinity;
  let bottom = -Infinity;
  let upper: Element | null = null;
  let lower: Element | null = null;
  const control = focusedControl();
  const latest = held[held.length - 1];
  const order: Element[] = [latest, ...(control === null ? [] : [control]), ...held.slice(0, -1).reverse()];
  for (const element of order) {
    const box = element.getBoundingClientRect();
    if (Math.max(bottom, box.bottom) - Math.min(top, box.top) > height) {
      if (element === control) {
        if (revealing) placeFocus(latest as HTMLElement, { preventScroll: true });
        continue;
      }
      if (upper !== null) break;
      if (revealing && control !== null) placeFocus(latest as HTMLElement, { preventScroll: true });
      if (Math.abs(box.top) >= 1) element.scrollIntoView({ block: 'start' });
      return;
    }
    // On a tie the latest is the one lined up.
    if (box.top < top) [top, upper] = [box.top, element];
    if (box.bottom > bottom) [bottom, lower] = [box.bottom, element];
  }
  // The element at the edge to bring in lines up with the window's edge, so the rest comes with it.
  if (top < 0) upper?.scrollIntoView({ block: 'nearest' });
  else if (bottom > height) lower?.scrollIntoView({ block: 'nearest' });
}

/** Brings `element` into view with the least scroll and holds it there as it fills in. */
export function reveal(element: Element): void {
  listen();
  hold([...held.filter((other) => other !== element), element]);
  keep(true);
}

// A panel that leaves the page and comes back (a view left and entered
// again) shows what it showed before; only something new moves the view.
const revealedOnce = new WeakSet<object>();

const present = (shown: unknown) => shown !== null && shown !== undefined && shown !== false && shown !== '';

/**
 * A ref for the element that shows `shown`, what the user's own action
 * brought up: a feedback text, or a panel, plan or progress display (an
 * object or `true`). Whenever `shown` becomes another present value, the
 * element is brought into view and held there while it fills in; an object
 * only once, however often its element is drawn again. Pass nothing ('',
 * null or false) for what the user did not ask for. For a text pass what is
 * drawn, not what is stored, so a text that shows only once a busy mark
 * clears counts as new then.
 */
export function useRevealed<T extends Element>(shown: unknown): RefObject<T | null> {
  const element = useRef<T>(null);
  const due = useRef<Element | null>(null);
  // The focus hears of it before paint, so a command ending in the same
  // commit can give it the focus; the scroll waits for the passive effects,
  // after a view opened afresh has scrolled to its top.
  useLayoutEffect(() => {
    due.current = null;
    if (!present(shown) || element.current === null) return;
    if (typeof shown === 'object' && shown !== null) {
      if (revealedOnce.has(shown)) return;
      revealedOnce.add(shown);
    }
    due.current = element.current;
    broughtUp(element.current);
  }, [shown]);
  // Once the user has moved the focus elsewhere, it appears in place.
  useEffect(() => {
    if (due.current !== null && focusWhereLeft(due.current)) reveal(due.current);
    due.current = null;
  }, [shown]);
  return element;
}
