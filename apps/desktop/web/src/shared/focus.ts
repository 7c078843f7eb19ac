// Where the keyboard's focus goes when the page takes it away. The web engine
// moves the focus of a control that is removed, disabled or hidden to the
// page body (HTML's focus fixup), where a keyboard user's next key scrolls
// the page and the next Tab starts again from the top. Whatever took it, a
// command, a Cancel, a panel closing, a view change, a card sorted
// elsewhere, the keeper (installed once by the shell) places it by one rule,
// the first of these that exists:
//   1. what the user's action brought up (useRevealed tells of it);
//   2. for a panel that closed around it, the control that opened the panel;
//   3. for a control that opened another view, that view's heading;
//   4. the card or region that took the control's place, as a whole.
// Never the body, never the sidebar, and never a control that removes,
// clears or cancels (marked `data-destructive` where it is written): a
// second Enter must not act on something the user did not choose. Placed by
// rules 3 or 4, the focus goes on to what the action brings up a commit
// later, unless the user acts first.
//
// A command's control is disabled while the command runs; a hold (useBusy)
// keeps the keeper off it meanwhile and gives the focus back to the same
// control when the command ends, or hands it to the keeper when that is
// still disabled or gone. A hold ends as soon as the focus goes to any other
// element or the user presses elsewhere, so a command that ends late never
// takes the focus back from where the user has gone since. A control given
// back is followed into the window, wherever its card was sorted meanwhile.

const regions = 'article, section, main';
const destructive = '[data-destructive]';

export interface FocusHold {
  /** Whether the focus is still where the hold found it: nothing else was focused, nothing pressed elsewhere. */
  kept(): boolean;
  /** Gives the focus back if the page took it away meanwhile, and ends the hold. */
  restore(): void;
  /** Ends the hold. */
  release(): void;
}

function shown(element: Element): boolean {
  return (
    element.isConnected &&
    element.closest('[hidden], [inert]') === null &&
    (typeof element.checkVisibility !== 'function' || element.checkVisibility())
  );
}

function usable(element: Element): element is HTMLElement {
  return element instanceof HTMLElement && shown(element) && !element.matches(':disabled');
}

const safe = (element: Element): element is HTMLElement => usable(element) && !element.matches(destructive);

const onBody = () => document.activeElement === null || document.activeElement === document.body;

const viewHeading = () => document.querySelector<HTMLElement>('main h1');

// Where a focused element stood, kept while it has the focus.
interface Standing {
  element: HTMLElement;
  /** A live range before it: it stays in place when the element, or its card, is removed. */
  place: Range;
  /** Its ancestors up to the view, innermost first: the panels that may close around it. */
  ancestors: Element[];
  /** The view's heading then. */
  view: string | null;
  /** How much had been brought up at the user's last action on it. */
  since: number;
}

function standing(element: HTMLElement): Standing {
  const place = document.createRange();
  place.setStartBefore(element);
  const ancestors: Element[] = [];
  for (let node = element.parentElement; node !== null && node !== document.body; node = node.parentElement) {
    ancestors.push(node);
    if (node.matches('main')) break;
  }
  return { element, place, ancestors, view: viewHeading()?.textContent ?? null, since: broughtCount };
}

// What the user's actions brought up, latest last, each with its number.
let broughtCount = 0;
let brought: { element: Element; count: number }[] = [];
// The control that had the focus when each was brought up.
const openers = new WeakMap<Element, HTMLElement>();

// The element the focus is on, or was on until the page took it.
let current: Standing | null = null;
// Controls whose holds will give the focus back: the keeper leaves them alone.
const claims = new Map<Element, number>();

// The focus moved by this module: not the user's move, so no hold ends for it.
let placing = false;

// Where the user's last action left the focus: the control acted on, or
// wherever the page has put the focus since. What the action brings up comes
// into view only while the focus is still there, or in what it brought up:
// once the user has moved on, a late answer must not scroll the page away.
let leftAt: { element: Element; since: number } | null = null;

// Typing into these, or pressing into them, moves the focus rather than acting.
const typed = 'input:not([type=checkbox]):not([type=radio]):not([type=button]):not([type=submit]), textarea, [contenteditable]';
const focusable = 'button, a[href], input, select, textarea, summary, [tabindex], [contenteditable]';

// A key or press that acts on a control, or a choice made in one.
const actions = ['keydown', 'click', 'change'];

function acting(event: Event): void {
  if (!(event.target instanceof Element)) return;
  const target = event.target;
  if (event instanceof KeyboardEvent) {
    if (event.key !== 'Enter' && (event.key !== ' ' || target.closest(typed) !== null)) return;
  } else if (target.closest(typed) !== null) return;
  leftAt = { element: target.closest(focusable) ?? target, since: broughtCount };
}

/**
 * Whether the focus is where the user's last action left it (the body too),
 * or in what that action brought up, `result` included.
 */
export function focusWhereLeft(result: Element): boolean {
  if (onBody() || leftAt === null) return true;
  const active = document.activeElement!;
  const { element, since } = leftAt;
  if (element.contains(active) || result.contains(active)) return true;
  return brought.some((entry) => entry.count > since && entry.element.contains(active));
}

// The element that stands in for a lost one, until the user acts again:
// what the action brings up meanwhile takes the focus from it.
let standIn: { element: HTMLElement; end(): void } | null = null;

/** Puts the focus on `element` for the page, not by the user's hand (a panel taking it as it appears, say). */
export function placeFocus(element: HTMLElement, options?: FocusOptions): void {
  if (element.tabIndex < 0 && !element.hasAttribute('tabindex')) element.setAttribute('tabindex', '-1');
  placing = true;
  try {
    element.focus(options);
  } finally {
    placing = false;
  }
  if (leftAt !== null) leftAt = { ...leftAt, element };
}

/** Tells the focus that the user's action brought `element` up (useRevealed does). */
export function broughtUp(element: Element): void {
  broughtCount += 1;
  brought = [...brought.filter((entry) => entry.element !== element && entry.element.isConnected).slice(-7), { element, count: broughtCount }];
  const opener = current?.element;
  if (opener !== undefined && opener.isConnected && !element.contains(opener)) openers.set(element, opener);
  if (standIn !== null && document.activeElement === standIn.element && safe(element)) {
    standIn.end();
    placeFocus(element);
  }
}

function standInFor(element: HTMLElement): void {
  standIn?.end();
  const types = ['focusin', 'pointerdown', 'keydown'];
  const elsewhere = (event: Event) => {
    if (event.type !== 'focusin' || event.target !== element) end();
  };
  const end = () => {
    for (const type of types) document.removeEventListener(type, elsewhere, true);
    if (standIn?.element === element) standIn = null;
  };
  placeFocus(element);
  for (const type of types) document.addEventListener(type, elsewhere, true);
  standIn = { element, end };
}

/**
 * The card or region that took the place of a control: in the nearest region
 * still shown around where it stood, the card after that place, or the one
 * before, or that region itself (its own card, for a control disabled or
 * removed alone). Not the view itself: that is its heading's.
 */
function regionInPlace(lost: Standing): HTMLElement | null {
  const container = lost.place.startContainer;
  let region = (container instanceof Element ? container : container.parentElement)?.closest(regions) ?? null;
  while (region !== null && !shown(region)) region = region.parentElement?.closest(regions) ?? null;
  if (region === null || region.closest('main') === null) return null;
  const cards = [...region.querySelectorAll<HTMLElement>('article, section')].filter(
    (card) => card.parentElement?.closest(regions) === region && shown(card),
  );
  const after = cards.find((card) => lost.place.comparePoint(card, 0) > 0);
  const choice = after ?? cards.filter((card) => lost.place.comparePoint(card, 0) < 0).at(-1);
  if (choice !== undefined) return choice;
  return region instanceof HTMLElement && !region.matches('main') ? region : null;
}

/** Places the focus of a control the page took it from, by the rule above. */
function place(lost: Standing): void {
  const latest = brought.filter((entry) => entry.count > lost.since && safe(entry.element)).at(-1);
  if (latest !== undefined) {
    placeFocus(latest.element as HTMLElement);
    return;
  }
  for (const closed of [lost.element, ...lost.ancestors]) {
    if (closed.isConnected && shown(closed)) continue;
    const opener = openers.get(closed);
    if (opener !== undefined && safe(opener)) {
      placeFocus(opener);
      return;
    }
  }
  const heading = viewHeading();
  if (heading !== null && lost.view !== null && heading.textContent !== lost.view) {
    standInFor(heading);
    return;
  }
  const region = regionInPlace(lost) ?? heading;
  if (region !== null) standInFor(region);
}

// The focused element, gone or unusable now and with nothing else focused:
// unless a hold gives it back, it is placed. Called on every change of the
// page, so the costly visibility test waits for the engine's own focus
// fixup of a control hidden by style, which moves the focus to the body.
function keep(): void {
  const lost = current;
  if (lost === null || claims.has(lost.element)) return;
  const { element } = lost;
  const active = document.activeElement;
  if (active !== null && active !== document.body && active !== element) return;
  const taken = !element.isConnected || element.matches(':disabled') || element.closest('[hidden], [inert]') !== null;
  if (!taken && (active === element || usable(element))) return;
  current = null;
  place(lost);
}

function claim(element: Element): () => void {
  claims.set(element, (claims.get(element) ?? 0) + 1);
  let claimed = true;
  return () => {
    if (!claimed) return;
    claimed = false;
    const count = (claims.get(element) ?? 1) - 1;
    if (count > 0) claims.set(element, count);
    else claims.delete(element);
  };
}

/**
 * Watches the page for the focused element leaving it, or becoming disabled
 * or hidden, for whatever reason; the shell installs it once. Returns its
 * removal.
 */
export function installFocusKeeper(): () => void {
  const focused = (event: Event) => {
    if (event.target instanceof HTMLElement && event.target !== document.body) current = standing(event.target);
  };
  const acted = (event: Event) => {
    if (current === null) return;
    if (event.target instanceof Node && current.element.contains(event.target)) current.since = broughtCount;
    // A press elsewhere moves the focus by the user's hand, to the body too.
    else if (event.type === 'pointerdown') current = null;
  };
  const observer = new MutationObserver(keep);
  observer.observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['disabled', 'hidden', 'inert', 'class', 'style', 'open'],
  });
  // The engine's focus fixup of a control hidden, disabled or removed ends in a focusout.
  const left = () => queueMicrotask(keep);
  document.addEventListener('focusin', focused, true);
  document.addEventListener('focusout', left, true);
  document.addEventListener('keydown', acted, true);
  document.addEventListener('pointerdown', acted, true);
  for (const type of actions) document.addEventListener(type, acting, true);
  if (document.activeElement instanceof HTMLElement && document.activeElement !== document.body) {
    current = standing(document.activeElement);
  }
  return () => {
    observer.disconnect();
    document.removeEventListener('focusin', focused, true);
    document.removeEventListener('focusout', left, true);
    document.removeEventListener('keydown', acted, true);
    document.removeEventListener('pointerdown', acted, true);
    for (const type of actions) document.removeEventListener(type, acting, true);
    current = null;
    leftAt = null;
  };
}

/**
 * Holds the focus where it is now (on the body too, for a panel that takes it
 * only if nothing moved it). A hold that `givesBack` keeps the keeper off the
 * control until `restore` or `release`.
 */
export function holdFocus({ givesBack = false } = {}): FocusHold {
  const held = document.activeElement instanceof HTMLElement ? document.activeElement : document.body;
  const where = held === document.body ? null : current?.element === held ? current : standing(held);
  const since = broughtCount;
  const unclaim = givesBack && held !== document.body ? claim(held) : () => {};
  let kept = true;
  const elsewhere = (event: Event) => {
    if (placing) return;
    if (held === document.body || !(event.target instanceof Node && held.contains(event.target))) release();
  };
  const release = () => {
    kept = false;
    document.removeEventListener('focusin', elsewhere, true);
    document.removeEventListener('pointerdown', elsewhere, true);
    unclaim();
    // The control may have gone while its hold kept the keeper off.
    queueMicrotask(keep);
  };
  document.addEventListener('focusin', elsewhere, true);
  document.addEventListener('pointerdown', elsewhere, true);

  const restore = () => {
    const giveBack = kept && where !== null && (onBody() || (document.activeElement === held && !usable(held)));
    release();
    if (giveBack && !usable(held)) {
      if (current?.element === held) current = null;
      place({ ...where, since });
      return;
    }
    if (giveBack) placeFocus(held, { preventScroll: true });
    // A card sorted elsewhere meanwhile took its control along: followed with the least scroll.
    if (document.activeElement === held && held !== document.body) {
      const box = held.getBoundingClientRect();
      if (box.top < 0 || box.bottom > window.innerHeight) held.scrollIntoView({ block: 'nearest' });
    }
  };
  return { kept: () => kept, restore, release };
}
