// The stylesheet's own rules as the cascade applies them (jsdom matches the
// selectors; it has no layout, so only declared values are compared).
import { beforeEach, describe, expect, it } from 'vitest';
import css from '../src/styles.css?raw';

beforeEach(() => {
  const style = document.createElement('style');
  style.textContent = css;
  document.head.replaceChildren(style);
});

// Resolves one var(--name) against the variables in force on the document element.
function resolved(value: string): string {
  const match = /^var\((--[\w-]+)\)$/.exec(value.trim());
  return match === null ? value : getComputedStyle(document.documentElement).getPropertyValue(match[1]).trim();
}

describe('checkboxes', () => {
  it.each([
    ['dark', '#121418', '#87b6ff'],
    ['light', '#f1f3f6', '#245da8'],
  ])('in the %s theme an unticked box shows the page background and a ticked one the accent', (theme, bg, accent) => {
    document.documentElement.setAttribute('data-theme', theme);
    document.body.innerHTML =
      '<label class="distribution-check"><input type="checkbox"> off</label>' +
      '<label class="distribution-check"><input type="checkbox" checked> on</label>' +
      '<div class="engine-form"><input type="checkbox"><input type="text"></div>';
    const [off, on, inForm, text] = [...document.querySelectorAll('input')];
    for (const box of [off, on, inForm]) {
      // The web engine's own dark controls draw an unticked box filled in light.
      expect(getComputedStyle(box).appearance).toBe('none');
      expect(getComputedStyle(box).width).toBe('16px');
    }
    expect(resolved(getComputedStyle(off).backgroundColor)).toBe(bg);
    expect(resolved(getComputedStyle(inForm).backgroundColor)).toBe(bg);
    expect(resolved(getComputedStyle(on).backgroundColor)).toBe(accent);
    expect(getComputedStyle(text).width).toBe('100%');
  });
});
