import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => {
  cleanup();
  delete window.__ZOQ_IPC__;
  document.documentElement.removeAttribute('data-theme');
});
