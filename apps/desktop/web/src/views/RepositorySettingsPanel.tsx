// The saved distribution repository: a signed local mirror or an HTTPS
// repository, with a trust root the user provisioned on their own. The back
// end verifies the repository against that root before it stores anything;
// the statement must be ticked again after any change of what is trusted.

import { useState } from 'react';
import { invoke } from '../ipc/client';
import { describeError } from '../ipc/errors';
import type { RepositoryPreference } from '../ipc/types';
import { PathPickerButton } from '../shared/PathPickerButton';
import { useBusy } from '../shared/useBusy';
import { useRevealed } from '../shared/useRevealed';

// The official distribution origin, a build-time setting of the page that
// the C++ build fills from the back end's own (ZOQ_OFFICIAL_DISTRIBUTION_HOST).
export const officialRepository: string = import.meta.env.VITE_ZOQ_OFFICIAL_REPOSITORY;

export const channels: readonly { value: string; label: string }[] = [
  { value: 'stable', label: 'Stable' },
  { value: 'preview', label: 'Preview' },
  { value: 'candidate', label: 'Release Candidate' },
  { value: 'nightly', label: 'Nightly' },
];

export interface RepositorySettingsPanelProps {
  repository: RepositoryPreference | null;
  onChange(value: RepositoryPreference | null): void;
  /** A request to show this panel (a view's "Repository settings"), once each. */
  revealed?: object | null;
}

type Kind = 'local' | 'https';

export function RepositorySettingsPanel({ repository, onChange, revealed = null }: RepositorySettingsPanelProps) {
  const panel = useRevealed<HTMLElement>(revealed);
  const [kind, setKind] = useState<Kind>(repository?.source.kind ?? 'local');
  const [location, setLocation] = useState(
    repository === null ? '' : repository.source.kind === 'local' ? repository.source.path : repository.source.url,
  );
  const [trustedRoot, setTrustedRoot] = useState(repository?.trusted_root ?? '');
  const [channel, setChannel] = useState(repository?.channel ?? 'stable');
  const [statement, setStatement] = useState(false);
  const [busy, setBusy] = useBusy();
  const [error, setError] = useState('');
  const [status, setStatus] = useState('');

  const changeKind = (value: Kind) => {
    setKind(value);
    setLocation('');
    setStatement(false);
  };
  const changeLocation = (value: string) => {
    setLocation(value);
    setStatement(false);
  };
  const changeRoot = (value: string) => {
    setTrustedRoot(value);
    setStatement(false);
  };
  const useOfficial = () => {
    setKind('https');
    setLocation(officialRepository);
    setTrustedRoot('');
    setChannel('stable');
    setStatement(false);
  };

  const save = async (clear: boolean) => {
    setBusy(true);
    setError('');
    setStatus('');
    try {
      const text = location.trim();
      const preferences = clear
        ? null
        : {
            source: kind === 'local' ? { kind, path: text } : { kind, url: text },
            trusted_root: trustedRoot.trim(),
            channel,
          };
      const answer = await invoke<RepositoryPreference | null>('set_repository_preferences', { preferences });
      onChange(answer);
      setStatement(false);
      setStatus(answer !== null ? 'Repository verified and saved.' : 'Repository preference cleared.');
    } catch (failure) {
      setError(describeError(failure));
    } finally {
      setBusy(false);
    }
  };

  const blank = location.trim() === '' || trustedRoot.trim() === '';
  return (
    <section className="panel" aria-label="Distribution repository" ref={panel}>
      <h2>Distribution repository</h2>
      <p>Use a signed local mirror or an HTTPS repository with an independently provisioned trust root.</p>
      <form className="distribution-form" onSubmit={(event) => event.preventDefault()}>
        <label>
          Source
          <select value={kind} disabled={busy} onChange={(event) => changeKind(event.target.value as Kind)}>
            <option value="local">Local mirror</option>
            <option value="https">HTTPS repository</option>
          </select>
        </label>
        <label>
          Repository
          <input value={location} disabled={busy} onChange={(event) => changeLocation(event.target.value)} />
        </label>
        <button type="button" disabled={busy} onClick={useOfficial}>
          Use official ZOQ endpoint
        </button>
        {kind === 'local' && (
          <PathPickerButton kind="repository_directory" disabled={busy} onSelect={changeLocation} onError={setError} />
        )}
        <label>
          Provisioned trust root
          <input value={trustedRoot} disabled={busy} onChange={(event) => changeRoot(event.target.value)} />
        </label>
        <PathPickerButton
          kind="trusted_root"
          label="Choose trust root"
          disabled={busy}
          onSelect={changeRoot}
          onError={setError}
        />
        <label>
          Engine release channel
          <select value={channel} disabled={busy} onChange={(event) => setChannel(event.target.value)}>
            {channels.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
        </label>
        <label className="distribution-check">
          <input
            type="checkbox"
            checked={statement}
            disabled={busy}
            onChange={(event) => setStatement(event.target.checked)}
          />
          I independently obtained this trust root and verified its publisher.
        </label>
        <div className="engine-actions">
          <button type="button" disabled={busy || !statement || blank} onClick={() => void save(false)}>
            Verify and save
          </button>
          {repository !== null && (
            <button type="button" data-destructive disabled={busy} onClick={() => void save(true)}>
              Clear repository
            </button>
          )}
        </div>
      </form>
      {repository !== null && (
        <details>
          <summary>Saved trust anchor</summary>
          <span className="path-value">{repository.root_identity}</span>
        </details>
      )}
      {error !== '' && (
        <p role="alert" className="error">
          {error}
        </p>
      )}
      {status !== '' && <p role="status">{status}</p>}
    </section>
  );
}
