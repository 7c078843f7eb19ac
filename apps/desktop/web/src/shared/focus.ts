// Where the keyboard's focus goes when the page's own work takes it away.
// The web engine moves the focus of a control that is disabled or removed to
// the page body (HTML's focus fixup), where a keyboard user's next key
// scrolls the page and the next Tab starts again from the top. A hold
// remembers where the user's action left the focus; it ends as soon as the
// focus goes to any other element, whatever moved it, or the user presses
// somewhere else, so a command that ends late never takes the focus back
// from where the user has gone since.
//
// Given back, the focus goes to the held control again; when that is
// disabled or gone, to what the action brought up (what useRevealed brought
// into view since the hold began, or brings up before the user acts again),
// or else to the nearest control that took its place in the same region:
// the card, the panel, the view. Never the body, never the sidebar.

const controls = 'button, input, select, textarea, summary, a[href], [tabindex]:not([tabindex="-1"])';
const regions = 'article, section, main';

export interface FocusHold {
  /** Whether the focus is still where the hold found it: nothing else was focused, nothing pressed elsewhere. */
  kept(): boolean;
  /** Gives the focus back if the page took it away meanwhile, and ends the hold. */
  restore(): void;
  /** Ends the hold. */
  release(): void;
}

function usable(element: Element): element is HTMLElement {
  return (
    element instanceof HTMLElement &&
    element.isConnected &&
    !element.matches(':disabled') &&
    element.closest('[hidden], [inert]') === null &&
    (typeof element.checkVisibility !== 'function' || element.checkVisibility())
  );
}

const lost = () => document.activeElement === null || document.activeElement === document.body;

// What the user's actions brought up, latest last, each with its number.
let broughtCount = 0;
let brought: { element: Element; count: number }[] = [];

// The control that stands in for a lost one, until the user acts again:
// what the action brings up meanwhile takes the focus from it.
let standIn: { control: HTMLElement; end(): void } | null = null;

function focusOn(element: HTMLElement): void {
  if (element.tabIndex < 0 && !element.hasAttribute('tabindex')) element.setAttribute('tabindex', '-1');
  element.focus();
}

/** Tells the focus that the user's action brought `element` up (useRevealed does). */
export function broughtUp(element: Element): void {
  broughtCount += 1;
  brought = [...brought.filter((entry) => entry.element !== element && entry.element.isConnected).slice(-7), { element, count: broughtCount }];
  if (standIn !== null && document.activeElement === standIn.control && usable(element)) {
    standIn.end();
    focusOn(element);
  }
}

function standInFor(control: HTMLElement): void {
  standIn?.end();
  const types = ['focusin', 'pointerdown', 'keydown'];
  const elsewhere = (event: Event) => {
    if (event.type !== 'focusin' || event.target !== control) end();
  };
  const end = () => {
    for (const type of types) document.removeEventListener(type, elsewhere, true);
    if (standIn?.control === control) standIn = null;
  };
  focusOn(control);
  for (const type of types) document.addEventListener(type, elsewhere, true);
  standIn = { control, end };
}

/**
 * The usable control nearest to `place` in its region, the first after it
 * (what took the lost control's place) or else the last before it; the
 * region is widened, up to the view, while it has none.
 */
function nearest(place: Range): HTMLElement | null {
  const container = place.startContainer;
  let region = (container instanceof Element ? container : container.parentElement)?.closest(regions) ?? null;
  while (region !== null) {
    const usables = [...region.querySelectorAll(controls)].filter(usable);
    const after = usables.find((control) => place.comparePoint(control, 0) > 0);
    const choice = after ?? usables.filter((control) => place.comparePoint(control, 0) < 0).at(-1);
    if (choice !== undefined) return choice;
    if (region.matches('main')) return null;
    region = region.parentElement?.closest(regions) ?? null;
  }
  return null;
}

/** Holds the focus where it is now (on the body too, for a panel that takes it only if nothing moved it). */
export function holdFocus(): FocusHold {
  const held = document.activeElement instanceof HTMLElement ? document.activeElement : document.body;
  const since = broughtCount;
  // Where the control stands: a live range stays at its place when the control, or its card, is removed.
  const place = document.createRange();
  if (held !== document.body) place.setStartBefore(held);
  let kept = true;
  const elsewhere = (event: Event) => {
    if (held === document.body || !(event.target instanceof Node && held.contains(event.target))) release();
  };
  const release = () => {
    kept = false;
    document.removeEventListener('focusin', elsewhere, true);
    document.removeEventListener('pointerdown', elsewhere, true);
  };
  document.addEventListener('focusin', elsewhere, true);
  document.addEventListener('pointerdown', elsewhere, true);

  const restore = () => {
    const giveBack = kept && held !== document.body && lost();
    release();
    if (!giveBack) return;
    if (usable(held)) {
      held.focus({ preventScroll: true });
      return;
    }
    const shown = brought.filter((entry) => entry.count > since && usable(entry.element)).at(-1);
    if (shown !== undefined) {
      focusOn(shown.element as HTMLElement);
      return;
    }
    const control = nearest(place);
    if (control !== null) standInFor(control);
  };
  return { kept: () => kept, restore, release };
}
