// The support report: collected for review on screen, and exported afresh by
// the back end into a file in a folder the user picks.

import { useState } from 'react';
import { invoke } from '../ipc/client';
import type { SupportExport, SupportReport } from '../ipc/types';
import { useAction } from '../shared/useAction';
import { useRevealed } from '../shared/useRevealed';

export function SupportPanel() {
  const [report, setReport] = useState<SupportReport | null>(null);
  const [saved, setSaved] = useState<SupportExport | null>(null);
  const action = useAction();
  // The panel ends the long Settings view: the saved line opens below the report.
  const savedLine = useRevealed<HTMLParagraphElement>(saved);

  const run = (work: () => Promise<void>) => {
    setSaved(null);
    return action.act(work);
  };
  const collect = () =>
    run(async () => {
      setReport(await invoke<SupportReport>('support_report'));
    });
  const exportReport = () =>
    run(async () => {
      const answer = await invoke<SupportExport | null>('support_export');
      if (answer !== null) setSaved(answer);
    });

  const busy = action.busy;
  return (
    <section className="panel" aria-label="Diagnostics and support">
      <h2>Diagnostics and support</h2>
      <p>
        Generate a local JSON support bundle with Launcher version, platform, registry counts, job states and cache
        usage. It excludes raw logs, project names, identifiers, paths, repository addresses, database contents and
        credentials.
      </p>
      <div className="engine-actions">
        <button type="button" disabled={busy} onClick={() => void collect()}>
          Collect diagnostics
        </button>
        <button type="button" disabled={busy || report === null} onClick={() => void exportReport()}>
          Export fresh report
        </button>
      </div>
      {busy && <p role="status">Collecting or exporting diagnostics…</p>}
      {report !== null && (
        <>
          <dl className="details">
            <dt>Launcher</dt>
            <dd>{report.launcher_version}</dd>
            <dt>Platform</dt>
            <dd>{`${report.platform} / ${report.architecture}`}</dd>
            <dt>Registry</dt>
            <dd>{report.registry.status}</dd>
            <dt>Cache</dt>
            <dd>{report.cache.status}</dd>
          </dl>
          <details>
            <summary>Review shareable JSON</summary>
            <pre className="support-json">{JSON.stringify(report, null, 2)}</pre>
          </details>
          <p>
            Export collects a fresh snapshot, so counts may change. Review the saved file before sharing; nothing is
            uploaded automatically.
          </p>
        </>
      )}
      {saved !== null && (
        <p role="status" ref={savedLine}>
          Saved {saved.bytes} bytes to {saved.path}
        </p>
      )}
      {action.error !== '' && (
        <p className="error" role="alert">
          {action.error}
        </p>
      )}
    </section>
  );
}
