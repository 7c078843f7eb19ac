// The "Engines" section of the maintenance panel: repair, upgrade, moving
// project associations and quarantine of one chosen managed engine, and the
// recovery of interrupted publications. Its choices live in the panel, so
// they survive view changes.

import { useState } from 'react';
import { withProgress } from '../ipc/channel';
import { invoke } from '../ipc/client';
import type { ArchiveFrame, RepositoryPreference } from '../ipc/types';
import { gibToBytes } from '../shared/format';
import type { MaintenanceFrame, PendingConfirmation } from './maintenanceFrame';

export interface UpdateRelease {
  release_id: string;
  version: string;
  configuration: string;
  manifest: { sha256: string; path?: string; size?: number };
}

export interface RecoveryOutcome {
  id: string;
  state: string;
  detail: string;
}

export interface EngineChoices {
  selected: string;
  maximumSize: string;
  updates: UpdateRelease[] | null;
  destination: string;
  projects: string[];
  recovery: RecoveryOutcome[];
  choose(id: string): void;
  setMaximumSize(text: string): void;
  setUpdates(updates: UpdateRelease[] | null): void;
  setDestination(id: string): void;
  setProjects(ids: string[]): void;
  setRecovery(outcomes: RecoveryOutcome[]): void;
}

export function useEngineChoices(): EngineChoices {
  const [selected, setSelected] = useState('');
  const [maximumSize, setMaximumSize] = useState('50');
  const [updates, setUpdates] = useState<UpdateRelease[] | null>(null);
  const [destination, setDestination] = useState('');
  const [projects, setProjects] = useState<string[]>([]);
  const [recovery, setRecovery] = useState<RecoveryOutcome[]>([]);
  const choose = (id: string) => {
    setSelected(id);
    setUpdates(null);
    setDestination('');
    setProjects([]);
  };
  return { selected, maximumSize, updates, destination, projects, recovery, choose, setMaximumSize, setUpdates, setDestination, setProjects, setRecovery };
}

/** The `source` of the maintenance commands: the saved choice with snake_case keys. */
export function maintenanceSource(preference: RepositoryPreference) {
  return { repository: preference.source, trusted_root: preference.trusted_root, channel: preference.channel };
}

export function replacementMessage(answer: { registry_id: number; abi_changed: boolean | null }): string {
  const abi = answer.abi_changed === true ? ' ABI changed; rebuild native project plugins as needed.' : '';
  return `New managed engine #${answer.registry_id} registered. Original retained.${abi}`;
}

export interface ManagedEnginesSectionProps {
  frame: MaintenanceFrame;
  choices: EngineChoices;
  repositoryPreference: RepositoryPreference | null;
  ask(confirmation: PendingConfirmation): void;
}

export function ManagedEnginesSection({ frame, choices, repositoryPreference, ask }: ManagedEnginesSectionProps) {
  const { busy, snapshot } = frame;
  const engines = snapshot?.engines ?? [];
  const managed = engines.filter((engine) => engine.managed === true);
  const id = choices.selected === '' ? null : Number(choices.selected);
  const bytes = gibToBytes(choices.maximumSize, 'positive');
  const sizeUsable = choices.maximumSize !== '' && bytes !== null;
  const repository = repositoryPreference;
  const canReplace = !busy && repository !== null && sizeUsable;
  const associated = (snapshot?.projects ?? []).filter((p) => id !== null && p.installation_id === id);

  const replace = (release: UpdateRelease | null) =>
    void frame.run(async () => {
      if (id === null || repository === null || bytes === null) return;
      const replacement =
        release === null
          ? { kind: 'repair' }
          : { kind: 'upgrade', release_id: release.release_id, expected_sha256: release.manifest.sha256 };
      const answer = await withProgress<ArchiveFrame, { registry_id: number; abi_changed: boolean | null }>(
        frame.setFrame,
        (progress) =>
          invoke('maintenance_replace', {
            id,
            source: maintenanceSource(repository),
            replacement,
            maximumInstalledBytes: bytes,
            progress,
          }),
      );
      frame.setMessage(replacementMessage(answer));
      choices.setUpdates(null);
    });

  const checkUpdates = () =>
    void frame.run(async () => {
      if (id === null || repository === null) return;
      choices.setUpdates(null);
      const answer = await invoke<{ releases: UpdateRelease[] }>('maintenance_updates', {
        id,
        source: maintenanceSource(repository),
      });
      choices.setUpdates(answer.releases);
    });

  const toggleProject = (project: string, ticked: boolean) => {
    frame.dropPending();
    choices.setProjects(ticked ? [...choices.projects, project] : choices.projects.filter((p) => p !== project));
  };

  const migrate = () => {
    if (id === null) return;
    const destination = Number(choices.destination);
    const projects = choices.projects;
    ask({
      label: 'Move selected project pins',
      detail: 'Only selected project registry associations change. Close the engines before migration.',
      permanent: false,
      action: async () => {
        const moved = await invoke<number>('maintenance_migrate', { source: id, destination, projects });
        choices.setProjects([]);
        frame.setMessage(`${moved} project associations moved.`);
      },
    });
  };

  const uninstall = () => {
    if (id === null) return;
    ask({
      label: `Quarantine engine #${id}`,
      detail:
        'The registry entry is removed and the installation files are retained. Pinned projects or detected running processes block removal.',
      permanent: false,
      action: async () => {
        await invoke('maintenance_uninstall', { id, confirmedClosed: true });
        choices.choose('');
        frame.setMessage('Installation quarantined.');
      },
    });
  };

  const recover = () =>
    void frame.run(async () => {
      choices.setRecovery(await invoke<RecoveryOutcome[]>('maintenance_recover'));
    });

  return (
    <section className="panel" aria-label="Managed engines">
      <h2>Managed engines</h2>
      <form className="distribution-form" onSubmit={(event) => event.preventDefault()}>
        <label>
          Installation
          <select
            value={choices.selected}
            disabled={busy}
            onChange={(event) => {
              frame.dropPending();
              choices.choose(event.target.value);
            }}
          >
            <option value="">Select managed engine</option>
            {managed.map((engine) => (
              <option key={engine.id} value={String(engine.id)}>
                {`#${engine.id}${engine.is_default ? ' · Default' : ''} · ${engine.binary_dir}`}
              </option>
            ))}
          </select>
        </label>
        {id !== null && (
          <>
            <p>Verification is available on the Engine page. Repair and upgrades install a separate copy. Project pins remain unchanged.</p>
            {repository === null && <p>Configure a trusted repository in Settings to repair or upgrade this installation.</p>}
            <label>
              Maximum installed size (GiB)
              <input
                type="number"
                min={1}
                value={choices.maximumSize}
                disabled={busy}
                onChange={(event) => choices.setMaximumSize(event.target.value)}
              />
            </label>
            <div className="engine-actions">
              <button type="button" disabled={!canReplace} onClick={() => replace(null)}>
                Repair as new copy
              </button>
              <button
                type="button"
                disabled={busy || repository === null}
                onClick={checkUpdates}
              >
                Check updates
              </button>
            </div>
            {choices.updates !== null && choices.updates.length === 0 && <p>No compatible newer versions found.</p>}
            {(choices.updates ?? []).map((release) => (
              <div className="engine-row" key={release.release_id}>
                <div>
                  <strong>{`${release.version} · ${release.configuration}`}</strong>
                  <p>{release.release_id}</p>
                </div>
                <button type="button" disabled={!canReplace} onClick={() => replace(release)}>
                  Install upgrade
                </button>
              </div>
            ))}
            <h3>Project associations</h3>
            <label>
              Destination
              <select
                value={choices.destination}
                disabled={busy}
                onChange={(event) => {
                  frame.dropPending();
                  choices.setDestination(event.target.value);
                }}
              >
                <option value="">Select destination</option>
                {managed
                  .filter((engine) => engine.id !== id)
                  .map((engine) => (
                    <option key={engine.id} value={String(engine.id)}>{`#${engine.id} · ${engine.binary_dir}`}</option>
                  ))}
              </select>
            </label>
            {associated.map((project) => (
              <label className="distribution-check" key={project.id}>
                <input
                  type="checkbox"
                  checked={choices.projects.includes(project.id)}
                  disabled={busy}
                  onChange={(event) => toggleProject(project.id, event.target.checked)}
                />
                {project.name}
              </label>
            ))}
            <button
              type="button"
              disabled={busy || choices.destination === '' || choices.projects.length === 0}
              onClick={migrate}
            >
              Migrate selected pins
            </button>
            <h3>Remove installation</h3>
            <button type="button" disabled={busy} onClick={uninstall}>
              Uninstall to quarantine
            </button>
          </>
        )}
      </form>
      <article className="engine-installation" aria-label="Interrupted installation publication">
        <strong>Interrupted installation publication</strong>
        <div className="engine-actions">
          <button type="button" disabled={busy} onClick={recover}>
            Recover pending installations
          </button>
        </div>
        {choices.recovery.length > 0 && (
          <ul>
            {choices.recovery.map((outcome) => (
              <li key={outcome.id}>{`${outcome.id} · ${outcome.state}: ${outcome.detail}`}</li>
            ))}
          </ul>
        )}
      </article>
    </section>
  );
}
