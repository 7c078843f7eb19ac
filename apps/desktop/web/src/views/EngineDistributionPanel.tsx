// Installs an engine release from the saved trusted repository: the verified
// catalog of the saved channel (releases for this machine only), one
// release's components and profiles, the plan with its sizes, then either a
// queued download job or an installation with live progress and cancel. The
// panel lives as long as the page, so an installation started in Engine can
// be followed and cancelled from Downloads.

import { useState } from 'react';
import { withProgress } from '../ipc/channel';
import { invoke } from '../ipc/client';
import type {
  CatalogEntry,
  InstallationPlan,
  InstallFrame,
  ReleaseCatalog,
  ReleaseDetail,
} from '../ipc/distributionTypes';
import { describeError } from '../ipc/errors';
import type { RepositoryPreference } from '../ipc/types';
import { formatGiB, gibToBytes } from '../shared/format';
import { useBusy } from '../shared/useBusy';
import { useRevealed } from '../shared/useRevealed';

export interface EngineDistributionPanelProps {
  platform?: string;
  architecture?: string;
  repository: RepositoryPreference | null;
  showCatalog: boolean;
  onSettings(): void;
  onInstalled(): void;
  onQueued(): void;
}

const unique = (items: string[]) => [...new Set(items)];

export function EngineDistributionPanel({
  platform,
  architecture,
  repository,
  showCatalog,
  onSettings,
  onInstalled,
  onQueued,
}: EngineDistributionPanelProps) {
  const [releases, setReleases] = useState<CatalogEntry[]>([]);
  const [selected, setSelected] = useState('');
  const [release, setRelease] = useState<ReleaseDetail | null>(null);
  const [chosen, setChosen] = useState<string[]>([]);
  const [profileId, setProfileId] = useState('');
  const [plan, setPlan] = useState<InstallationPlan | null>(null);
  const [maximum, setMaximum] = useState('50');
  const [busy, setBusy] = useBusy();
  const [installing, setInstalling] = useState(false);
  const [frame, setFrame] = useState<InstallFrame | null>(null);
  const [error, setError] = useState('');
  const errorBlock = useRevealed<HTMLDivElement>(error);
  const [installed, setInstalled] = useState(false);
  // Each step's answer opens below the button that asked for it.
  const releasesPanel = useRevealed<HTMLElement>(releases.length > 0 ? releases : null);
  const configurePanel = useRevealed<HTMLElement>(release);
  const planCard = useRevealed<HTMLElement>(plan);
  const registeredPanel = useRevealed<HTMLElement>(installed);

  const named = repository === null
    ? null
    : { repository: repository.source, trustedRoot: repository.trusted_root, channel: repository.channel };
  const profile = release?.profiles.find((p) => p.profile.id === profileId) ?? null;
  const locked = unique(['runtime', ...(profile?.profile.components ?? [])]);
  const maximumBytes = gibToBytes(maximum, 'positive');
  const required = (plan?.installed_bytes ?? 0) + (profile?.installed_bytes ?? 0);

  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    setError('');
    try {
      await work();
    } catch (failure) {
      setError(describeError(failure));
    } finally {
      setBusy(false);
    }
  };

  const loadCatalog = () =>
    act(async () => {
      setReleases([]);
      setSelected('');
      setRelease(null);
      setProfileId('');
      setPlan(null);
      setInstalled(false);
      if (named === null) return;
      const catalog = await invoke<ReleaseCatalog>('distribution_catalog', named);
      setReleases(catalog.releases.filter((r) => r.platform === platform && r.architecture === architecture));
    });

  const select = (id: string) =>
    act(async () => {
      setRelease(null);
      setProfileId('');
      setPlan(null);
      setInstalled(false);
      setSelected(id);
      const detail = await invoke<ReleaseDetail>('distribution_release', { ...named, release: id });
      setRelease(detail);
      setChosen(detail.manifest.default_components);
    });

  const chooseProfile = (id: string) => {
    if (release === null) return;
    setProfileId(id);
    const entry = release.profiles.find((p) => p.profile.id === id);
    setChosen(unique([...release.manifest.default_components, ...(entry?.profile.components ?? [])]));
    setPlan(null);
  };

  const toggle = (id: string, on: boolean) => {
    setChosen((current) => (on ? unique([...current, id]) : current.filter((c) => c !== id)));
    setPlan(null);
  };

  const resolve = () =>
    act(async () => {
      if (release === null) return;
      setPlan(null);
      const answer = await invoke<InstallationPlan>('distribution_plan', {
        ...named,
        release: selected,
        expectedSha256: release.sha256,
        components: unique([...locked, ...chosen]),
      });
      setPlan(answer);
    });

  const queue = () =>
    act(async () => {
      if (repository === null || release === null || plan === null) return;
      const source = repository.source;
      await invoke('download_enqueue', {
        request: {
          repository: source.kind === 'https' ? source.url : source.path,
          https: source.kind === 'https',
          trusted_root: repository.trusted_root,
          channel: repository.channel,
          release: selected,
          components: plan.components,
        },
        expectedSha256: release.sha256,
      });
      onQueued();
    });

  const install = () =>
    act(async () => {
      if (release === null || plan === null || maximumBytes === null) return;
      setInstalling(true);
      setFrame(null);
      try {
        await withProgress<InstallFrame, unknown>(setFrame, (progress) =>
          invoke('distribution_install', {
            ...named,
            release: selected,
            expectedSha256: release.sha256,
            components: plan.components,
            profile: profile === null ? null : { id: profile.profile.id, fingerprint: profile.fingerprint },
            maximumInstalledBytes: maximumBytes,
            progress,
          }),
        );
        setInstalled(true);
      } finally {
        setInstalling(false);
      }
    });

  const cancel = () => {
    invoke('distribution_cancel').catch((failure: unknown) => setError(describeError(failure)));
  };

  return (
    <>
      {showCatalog && (
        <>
          <section className="panel" aria-label="Install Engine from a signed release">
            <h2>Install Engine from a signed release</h2>
            {repository === null ? (
              <>
                <p>Configure a trusted repository to see available Engine releases.</p>
                <button type="button" onClick={onSettings}>
                  Repository settings
                </button>
              </>
            ) : (
              <button type="button" disabled={busy} onClick={() => void loadCatalog()}>
                {`Load compatible ${repository.channel} releases`}
              </button>
            )}
          </section>
          {error !== '' && (
            <div className="error" role="alert" ref={errorBlock}>
              {error}
            </div>
          )}
          {releases.length > 0 && (
            <section className="panel" aria-label="Available releases" ref={releasesPanel}>
              <h2>Available releases</h2>
              {releases.map((entry) => (
                <div className="engine-row" key={entry.release_id}>
                  <div>
                    <strong>{`ZOQ ${entry.version} · ${entry.configuration}`}</strong>
                    <div>{`${entry.release_id} · ${entry.platform}/${entry.architecture}`}</div>
                  </div>
                  <button type="button" disabled={busy} onClick={() => void select(entry.release_id)}>
                    {entry.release_id === selected ? 'Selected' : 'Select'}
                  </button>
                </div>
              ))}
            </section>
          )}
          {release !== null && (
            <section className="panel" aria-label="Configure installation" ref={configurePanel}>
              <h2>Configure installation</h2>
              <p>{selected}</p>
              <p>{`System baseline: ${release.manifest.requirements.os_baseline}`}</p>
              {release.manifest.requirements.system_dependencies.length > 0 && (
                <p>{`System dependencies: ${release.manifest.requirements.system_dependencies.join(', ')}`}</p>
              )}
              <form className="distribution-form" onSubmit={(event) => event.preventDefault()}>
                {release.profiles.length > 0 && (
                  <label>
                    Installation profile
                    <select value={profileId} disabled={busy} onChange={(event) => chooseProfile(event.target.value)}>
                      <option value="">Customize Engine components</option>
                      {release.profiles.map((p) => (
                        <option key={p.profile.id} value={p.profile.id}>
                          {p.profile.name}
                        </option>
                      ))}
                    </select>
                  </label>
                )}
                {profile !== null && (
                  <details>
                    <summary>Profile packages</summary>
                    <ul>
                      {profile.plugins.map((plugin) => (
                        <li key={`${plugin.id} ${plugin.version}`}>{`${plugin.id} ${plugin.version}`}</li>
                      ))}
                      {profile.content.map((content) => (
                        <li key={content}>{content}</li>
                      ))}
                    </ul>
                  </details>
                )}
                {release.manifest.components.map((component) => {
                  const isLocked = locked.includes(component.id);
                  const requires =
                    component.dependencies.length > 0 ? ` (requires ${component.dependencies.join(', ')})` : '';
                  return (
                    <label className="distribution-check" key={component.id}>
                      <input
                        type="checkbox"
                        checked={isLocked || chosen.includes(component.id)}
                        disabled={busy || isLocked}
                        onChange={(event) => toggle(component.id, event.target.checked)}
                      />
                      {`${component.id}${requires}`}
                    </label>
                  );
                })}
                <label>
                  Maximum installed size (GiB)
                  <input
                    type="number"
                    min={1}
                    step={1}
                    value={maximum}
                    disabled={busy}
                    onChange={(event) => setMaximum(event.target.value)}
                  />
                </label>
                <button type="button" disabled={busy} onClick={() => void resolve()}>
                  Resolve installation plan
                </button>
              </form>
            </section>
          )}
          {plan !== null && (
            <article className="engine-installation" aria-label="Installation plan" ref={planCard}>
              <dl className="details">
                <dt>Components</dt>
                <dd>{plan.components.join(', ')}</dd>
                <dt>Download size</dt>
                <dd>{formatGiB(plan.download_bytes + (profile?.download_bytes ?? 0))}</dd>
                <dt>Installed size</dt>
                <dd>{formatGiB(required)}</dd>
              </dl>
              <p>
                Install into a new managed directory. Authentication is relative to the supplied root; no binaries are
                executed during installation.
              </p>
              <div className="engine-actions">
                <button type="button" disabled={busy} onClick={() => void queue()}>
                  Queue archives only
                </button>
                <button
                  type="button"
                  disabled={busy || installed || maximumBytes === null || maximumBytes < required}
                  onClick={() => void install()}
                >
                  Install selected components
                </button>
              </div>
            </article>
          )}
        </>
      )}
      {installing && <InstallationProgress frame={frame} onCancel={cancel} />}
      {installed && (
        <section className="panel" role="status" aria-label="Installation registered" ref={registeredPanel}>
          <h2>Installation registered</h2>
          <button type="button" onClick={onInstalled}>
            View installed engines
          </button>
        </section>
      )}
    </>
  );
}

function InstallationProgress({ frame, onCancel }: { frame: InstallFrame | null; onCancel(): void }) {
  const phase = frame?.phase;
  const heading =
    phase === 'publish'
      ? 'Verifying and publishing'
      : phase === 'profile'
        ? 'Preparing profile packages'
        : 'Downloading Engine archives';
  const download = frame !== null && phase === 'download' && frame.total > 0;
  // Drawn only while an installation the user started runs: its bar and
  // "Cancel download" must not open below the window.
  const panel = useRevealed<HTMLElement>(true);
  return (
    <section className="panel" role="status" aria-label="Installation progress" ref={panel}>
      <h2>{heading}</h2>
      {frame?.target && <p className="path-value">{frame.target}</p>}
      {download ? (
        <>
          <p>{`${formatGiB(frame.received)} / ${formatGiB(frame.total)} for this archive`}</p>
          <progress aria-label="Current archive download" max={frame.total} value={frame.received} />
        </>
      ) : (
        <progress aria-label="Installation progress" />
      )}
      {phase === 'publish' ? (
        <p>Publication and registration cannot be cancelled.</p>
      ) : (
        <button type="button" data-destructive onClick={onCancel}>
          Cancel download
        </button>
      )}
    </section>
  );
}
