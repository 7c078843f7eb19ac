// The two Settings panels that the root draws itself.

import type { Diagnostics, Settings, Theme } from '../ipc/types';

export interface AppearanceProps {
  settings: Settings | null;
  busy: boolean;
  onTheme(theme: Theme): void;
}

const themes: readonly { value: Theme; label: string }[] = [
  { value: 'system', label: 'System' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];

export function Appearance({ settings, busy, onTheme }: AppearanceProps) {
  return (
    <section className="panel">
      <h2>Appearance</h2>
      <div className="setting">
        <label htmlFor="theme-select">Theme</label>
        <select
          id="theme-select"
          aria-label="Theme"
          value={settings?.theme ?? 'system'}
          disabled={busy || settings === null}
          onChange={(event) => onTheme(event.target.value as Theme)}
        >
          {themes.map((theme) => (
            <option key={theme.value} value={theme.value}>
              {theme.label}
            </option>
          ))}
        </select>
      </div>
    </section>
  );
}

export function ApplicationDirectories({ diagnostics }: { diagnostics: Diagnostics | null }) {
  return (
    <section className="panel">
      <h2>Application directories</h2>
      {diagnostics === null ? (
        <p>Diagnostics unavailable.</p>
      ) : (
        <dl className="details paths">
          {Object.entries(diagnostics.paths ?? {}).map(([key, path]) => (
            <div key={key}>
              <dt>{key}</dt>
              <dd>{String(path)}</dd>
            </div>
          ))}
        </dl>
      )}
    </section>
  );
}
