// What jsdom does not do for the tests of scrolling: boxes and a document
// scroller. Elements get the box `place` gives them (the top of the window
// otherwise); every scroll the page asks for is logged, in order.
import { act } from '@testing-library/react';
import { vi } from 'vitest';

export interface Box {
  top: number;
  height: number;
}

export type Scroll = { to: 'top' } | { into: Element; options: unknown };

export function layOut(place: (element: Element) => Box | null = () => null) {
  const scrolls: Scroll[] = [];
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const { top, height } = place(this) ?? { top: 0, height: 20 };
    return { top, bottom: top + height, left: 0, right: 800, width: 800, height, x: 0, y: top, toJSON: () => ({}) };
  });
  vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function (this: Element, options) {
    scrolls.push({ into: this, options });
  });
  vi.spyOn(window, 'scrollTo').mockImplementation(((x: number | ScrollToOptions, y?: number) => {
    const top = typeof x === 'object' ? x.top : y;
    if (top === 0) scrolls.push({ to: 'top' });
    else throw new Error(`scrolled to ${JSON.stringify([x, y])}`);
  }) as typeof window.scrollTo);
  return scrolls;
}

/** Places the elements matching `selector` at `top`, as when the page is scrolled. */
export const at = (selector: string, top: number) => (element: Element) =>
  element.matches(selector) ? { top, height: 40 } : null;

/**
 * A ResizeObserver that the test drives: `resize()` tells every observer
 * still watching that what it watches changed size, as a page filling in
 * does.
 */
export function observeResizes() {
  const watching = new Set<ResizeObserverCallback>();
  class TestResizeObserver {
    constructor(private readonly callback: ResizeObserverCallback) {}
    observe() {
      watching.add(this.callback);
    }
    unobserve() {}
    disconnect() {
      watching.delete(this.callback);
    }
  }
  vi.stubGlobal('ResizeObserver', TestResizeObserver);
  return {
    resize: () => act(() => [...watching].forEach((callback) => callback([], {} as ResizeObserver))),
  };
}
