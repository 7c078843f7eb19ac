// The upper part of the Engine view: local builds found on disk and
// registered, the registry with its default, and the processes started in
// this Launcher session (polled every 2000 ms while the view shows).

import { useEffect, useRef, useState, type FormEvent } from 'react';
import { invoke } from '../ipc/client';
import { describeError } from '../ipc/errors';
import type { EngineBuild, EngineEntry } from '../ipc/types';
import { PathPickerButton } from '../shared/PathPickerButton';
import { ErrorAlert } from '../shared/scopedError';
import { useBusy } from '../shared/useBusy';
import { useFollowedLoad } from '../shared/useFollow';
import { useViewError } from '../shared/viewError';

export interface DiscoveredBuild {
  binary_dir: string;
  configuration: string | null;
}

export interface EngineProcess {
  id: string;
  tool: string;
  state: string;
  pid: number | null;
  exit_code: number | null;
  error: string | null;
  log: string;
}

export interface EngineVerification {
  clean: boolean;
  report: { checked_files: number; issue_count: number; issues: { path: string; detail: string }[] } | null;
  error: string | null;
}

export const toolLabels: Readonly<Record<string, string>> = {
  editor: 'Editor',
  player: 'Player',
  inspector: 'Inspector',
  mcp: 'MCP Gateway',
  fileserve: 'FileServe',
};

export const toolLabel = (tool: string) => (Object.hasOwn(toolLabels, tool) ? toolLabels[tool] : tool);

/** The `project` of a launch: the field's text for the Editor and the Player when it is not blank. */
export function launchProject(tool: string, field: string): string | null {
  return (tool === 'editor' || tool === 'player') && field.trim() !== '' ? field : null;
}

const processPollMs = 2000;

export function EngineRegistryView() {
  const [path, setPath] = useState('');
  const [launchField, setLaunchField] = useState('');
  const [discovered, setDiscovered] = useState<DiscoveredBuild[]>([]);
  const [engines, setEngines] = useState<EngineEntry[]>([]);
  const [processes, setProcesses] = useState<EngineProcess[]>([]);
  const [verifications, setVerifications] = useState<Record<number, EngineVerification>>({});
  const error = useViewError();
  const { setError, failQuietly } = error;
  const [busy, setBusy] = useBusy();
  const alive = useRef(true);

  // Also after every change of the installations made elsewhere on the page.
  const refresh = useFollowedLoad(
    ['installations'],
    async () => {
      const listed = await invoke<EngineEntry[]>('engine_list');
      if (alive.current) setEngines(listed);
      const started = await invoke<EngineProcess[]>('engine_processes');
      if (alive.current) setProcesses(started);
    },
    failQuietly,
    busy,
  );

  useEffect(() => {
    alive.current = true;
    refresh().catch(failQuietly);
    const timer = window.setInterval(() => {
      invoke<EngineProcess[]>('engine_processes').then((answer) => alive.current && setProcesses(answer), failQuietly);
    }, processPollMs);
    return () => {
      alive.current = false;
      window.clearInterval(timer);
    };
  }, [refresh, failQuietly]);

  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    setError('');
    try {
      await work();
      await refresh();
    } catch (failure) {
      if (alive.current) setError(describeError(failure));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const discover = (event: FormEvent) => {
    event.preventDefault();
    if (busy || path.trim() === '') return;
    void act(async () => {
      setDiscovered([]);
      const found = await invoke<DiscoveredBuild[]>('engine_discover', { path });
      if (alive.current) setDiscovered(found);
    });
  };

  const registered = (binaryDir: string) => engines.some((engine) => engine.binary_dir === binaryDir);

  return (
    <>
      <ErrorAlert text={error.error} quiet={error.quiet} block />
      <section className="panel" aria-label="Discover local installations">
        <h2>Discover local installations</h2>
        <p>
          Enter the absolute path of an ZOQ source checkout, Output/Bin directory, or custom binary output directory.
          Only explicitly registered builds can be launched.
        </p>
        <form className="engine-form" onSubmit={discover}>
          <input
            aria-label="Engine directory"
            required
            placeholder="Path to ZOQ or its binary output"
            value={path}
            onChange={(event) => setPath(event.target.value)}
          />
          <PathPickerButton kind="engine_directory" disabled={busy} onSelect={setPath} onError={setError} />
          <button type="submit" disabled={busy || path.trim() === ''}>
            Discover
          </button>
        </form>
        {discovered.map((build) => (
          <div className="engine-row" key={build.binary_dir}>
            <div>
              <strong>{build.configuration ?? 'Custom build'}</strong>
              <p>{build.binary_dir}</p>
            </div>
            <button
              type="button"
              disabled={busy || registered(build.binary_dir)}
              onClick={() => void act(() => invoke('engine_register', { path: build.binary_dir }))}
            >
              {registered(build.binary_dir) ? 'Registered' : 'Register'}
            </button>
          </div>
        ))}
      </section>

      <section className="panel" aria-label="Registered engines">
        <div className="section-heading">
          <h2>Registered engines</h2>
          <button type="button" disabled={busy} onClick={() => void act(async () => {})}>
            Refresh
          </button>
        </div>
        <label className="engine-project">
          Optional Editor project / required Player project
          <input
            placeholder="Absolute zoqProject path or project directory"
            value={launchField}
            onChange={(event) => setLaunchField(event.target.value)}
          />
        </label>
        <div className="engine-actions">
          <PathPickerButton
            kind="project_manifest"
            label="Choose launch project"
            disabled={busy}
            onSelect={setLaunchField}
            onError={setError}
          />
        </div>
        {engines.length === 0 ? (
          <p>No installations registered. Discover a build in Engine first.</p>
        ) : (
          engines.map((engine) => (
            <EngineCard
              key={engine.id}
              engine={engine}
              busy={busy}
              launchField={launchField}
              verification={verifications[engine.id]}
              onVerify={() =>
                void act(async () => {
                  const result = await invoke<EngineVerification>('engine_verify', { id: engine.id });
                  if (alive.current) setVerifications((all) => ({ ...all, [engine.id]: result }));
                })
              }
              onLaunch={(tool) =>
                void act(() =>
                  invoke('engine_launch', { id: engine.id, tool, project: launchProject(tool, launchField) }),
                )
              }
              onDefault={() => void act(() => invoke('engine_default', { id: engine.id }))}
              onUnregister={() => void act(() => invoke('engine_unregister', { id: engine.id }))}
            />
          ))
        )}
      </section>

      <section className="panel" aria-label="Processes started in this Launcher session">
        <h2>Processes started in this Launcher session</h2>
        {processes.length === 0 ? (
          <p>No processes launched.</p>
        ) : (
          processes.map((process) => (
            <div className="engine-installation" key={process.id}>
              <strong>
                {toolLabel(process.tool)} · {process.state}
                {process.pid !== null && ` · PID ${process.pid}`}
              </strong>
              {process.exit_code !== null && <p>{`Exit code: ${process.exit_code}`}</p>}
              {process.error !== null && <p role="status">{process.error}</p>}
              <p>{`Log: ${process.log}`}</p>
            </div>
          ))
        )}
      </section>
    </>
  );
}

interface EngineCardProps {
  engine: EngineEntry;
  busy: boolean;
  launchField: string;
  verification: EngineVerification | undefined;
  onVerify(): void;
  onLaunch(tool: string): void;
  onDefault(): void;
  onUnregister(): void;
}

function EngineCard({ engine, busy, launchField, verification, onVerify, onLaunch, onDefault, onUnregister }: EngineCardProps) {
  const build: EngineBuild | null = engine.build;
  return (
    <article className="engine-installation" aria-label={`Engine #${engine.id}`}>
      <div className="section-heading">
        <strong>
          {build?.configuration ?? 'Local build'} #{engine.id}
          {engine.is_default && ' · Default'}
        </strong>
        <span>{engine.managed === true ? 'Managed' : 'External'}</span>
      </div>
      <p>{engine.binary_dir}</p>
      {typeof build?.source_version === 'string' && <p>{`Source version: ${build.source_version} (not binary-verified)`}</p>}
      {typeof engine.diagnostic === 'string' && <p role="status">{`Unavailable: ${engine.diagnostic}`}</p>}
      {verification !== undefined && <VerificationResult result={verification} />}
      <div className="engine-actions">
        {engine.managed === true && (
          <button type="button" disabled={busy} onClick={onVerify}>
            Verify files
          </button>
        )}
        {(build?.tools ?? []).map((tool) => (
          <button
            type="button"
            key={tool}
            disabled={busy || (tool === 'player' && launchField.trim() === '')}
            onClick={() => onLaunch(tool)}
          >
            {`Launch ${toolLabel(tool)}`}
          </button>
        ))}
        <button type="button" disabled={busy || engine.is_default} onClick={onDefault}>
          Set default
        </button>
        <button type="button" data-destructive disabled={busy} onClick={onUnregister}>
          Unregister
        </button>
      </div>
    </article>
  );
}

function VerificationResult({ result }: { result: EngineVerification }) {
  const report = result.report;
  return (
    <div role="status">
      <p>
        {result.clean ? 'Inventory verified' : 'Integrity verification failed'}
        {report !== null && ` · ${report.checked_files} files checked`}
      </p>
      {result.error !== null && <p>{result.error}</p>}
      {report !== null && !result.clean && (
        <details>
          <summary>{`${report.issue_count} integrity issues (first 200 reported)`}</summary>
          <ul>
            {report.issues.map((issue, index) => (
              <li key={index}>{`${issue.path}: ${issue.detail}`}</li>
            ))}
          </ul>
        </details>
      )}
      <p>Verification is a point-in-time check. Use Maintenance to repair by creating a separate verified copy.</p>
    </div>
  );
}
