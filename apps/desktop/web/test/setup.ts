import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

// jsdom lays nothing out and scrolls nothing: here the page's scroll calls do
// nothing, and the tests about scrolling spy on them (layout.ts).
window.scrollTo = () => {};
Element.prototype.scrollIntoView = () => {};

afterEach(() => {
  cleanup();
  delete window.__ZOQ_IPC__;
  document.documentElement.removeAttribute('data-theme');
});
