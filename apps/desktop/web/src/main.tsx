import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LauncherShell } from './shell/LauncherShell';
import './styles.css';

export function mount(doc: Document = document): void {
  const root = doc.getElementById('root');
  if (root === null) throw new Error('Missing application root');
  // "system" from the first paint, before the root's effect runs.
  doc.documentElement.setAttribute('data-theme', 'system');
  createRoot(root).render(
    <StrictMode>
      <LauncherShell />
    </StrictMode>,
  );
}

mount();
