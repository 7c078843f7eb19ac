// A panel pinned to the window's bottom (position: sticky) lies over what
// scrolls under it, the focused control too. While one shows, the scroller
// keeps its height clear at the bottom when it brings a focused control into
// view (--pinned-bottom, styles.css), and a control focused under it as it
// appears, grows or the window shrinks is scrolled clear of it.

import { useLayoutEffect, type RefObject } from 'react';

// Between the focused control and the panel, as between panels.
const gap = 12;

export function usePinned(panel: RefObject<HTMLElement | null>, shown: boolean): void {
  useLayoutEffect(() => {
    const pinned = panel.current;
    if (!shown || pinned === null) return;
    const root = document.documentElement;
    const fit = () => {
      const offset = parseFloat(getComputedStyle(pinned).bottom) || 0;
      root.style.setProperty('--pinned-bottom', `${pinned.offsetHeight + offset + gap}px`);
      const focused = document.activeElement;
      if (!(focused instanceof HTMLElement) || focused === document.body || pinned.contains(focused)) return;
      const box = focused.getBoundingClientRect();
      const cover = pinned.getBoundingClientRect();
      if (box.bottom > cover.top && box.top < cover.bottom) focused.scrollIntoView({ block: 'nearest' });
    };
    fit();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(fit);
    observer?.observe(pinned);
    window.addEventListener('resize', fit);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', fit);
      root.style.removeProperty('--pinned-bottom');
    };
  }, [panel, shown]);
}
