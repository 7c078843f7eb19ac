import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DownloadJob, MaintenanceSnapshot } from '../src/ipc/types';
import { GiB } from '../src/shared/format';
import { MaintenancePanel } from '../src/views/MaintenancePanel';
import { deferred, FakeBackend } from './fakeBackend';

let backend: FakeBackend;
const settle = () => act(async () => {});

const job = (id: string, state: DownloadJob['state'], over: Partial<DownloadJob> = {}): DownloadJob => ({
  id,
  release_id: 'zoq-1.2.3',
  state,
  cancel_requested: false,
  attempts: 1,
  completed_archives: 1,
  total_archives: 2,
  completed_bytes: GiB,
  total_bytes: 2 * GiB,
  diagnostic: null,
  ...over,
});

const snapshot = (over: Partial<MaintenanceSnapshot> = {}): MaintenanceSnapshot => ({
  engines: [],
  projects: [],
  downloads: [],
  removals: [],
  cache: null,
  cache_error: null,
  ...over,
});

const panel = (section: 'downloads' | 'storage') => (
  <MaintenancePanel visible queueNavigation={0} section={section} repositoryPreference={null} />
);
const card = (id: string) => screen.getByRole('article', { name: `Download job ${id}` });
const buttons = (scope: HTMLElement) => within(scope).queryAllByRole('button').map((b) => b.textContent);

beforeEach(() => {
  backend = new FakeBackend();
  backend.install();
});
afterEach(() => expect(backend.violations).toEqual([]));

describe('download queue', () => {
  it('offers per state: Run and Cancel, Cancel only, nothing, Requeue; cancelling shows and disables', async () => {
    backend.on('maintenance_snapshot', snapshot({
      downloads: [
        job('q', 'queued'),
        job('r', 'running', { cancel_requested: true }),
        job('c', 'completed'),
        job('i', 'interrupted', { diagnostic: 'Worker interrupted', total_archives: 0, completed_archives: 0 }),
      ],
    }));
    render(panel('downloads'));
    await settle();
    expect(buttons(card('q'))).toEqual(['Run', 'Cancel']);
    expect(within(card('r')).getByText('zoq-1.2.3 · running (cancelling)')).toBeTruthy();
    expect((within(card('r')).getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true);
    expect(buttons(card('c'))).toEqual([]);
    expect(buttons(card('i'))).toEqual(['Requeue']);
    expect(within(card('q')).getByText('1/2 verified archives · 1.00 GiB / 2.00 GiB')).toBeTruthy();
    const empty = within(card('i')).getByRole('progressbar') as HTMLProgressElement;
    expect([empty.max, empty.value]).toEqual([1, 0]);
    expect(within(card('i')).getByText('Worker interrupted')).toBeTruthy();
  });

  it('runs a job with its frames and reports the outcome; a failed job shows its diagnostic', async () => {
    backend.on('maintenance_snapshot', snapshot({ downloads: [job('q', 'queued')] }));
    render(panel('downloads'));
    await settle();
    const done = deferred<DownloadJob | null>();
    let frame: (index: number, payload: unknown) => void = () => {};
    backend.on('download_run', (_args, context) => {
      frame = context.frame;
      return done.promise;
    });
    backend.on('download_cancel', job('q', 'running', { cancel_requested: true }));
    fireEvent.click(within(card('q')).getByRole('button', { name: 'Run' }));
    await settle();
    expect(backend.callsOf('download_run')[0].args).toMatchObject({ id: 'q' });
    act(() => frame(0, { target: 'archives/runtime.zip', received: 3, total: 6 }));
    expect(screen.getByText(/^archives\/runtime\.zip: /)).toBeTruthy();
    // Cancel stays usable while the run holds the runner.
    fireEvent.click(within(card('q')).getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(backend.callsOf('download_cancel')[0].args).toEqual({ id: 'q' });
    // The refresh after the run fails too: the job's own diagnostic is what the user sees.
    backend.on('maintenance_snapshot', () => Promise.reject({ code: 'storage', message: 'database is locked' }));
    await act(async () => done.resolve(job('q', 'failed', { diagnostic: 'authenticated download intent changed' })));
    expect(screen.getByText('Download failed: zoq-1.2.3')).toBeTruthy();
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual(['authenticated download intent changed']);

    backend.on('download_run', null);
    fireEvent.click(screen.getByRole('button', { name: 'Run next job' }));
    await settle();
    expect(backend.callsOf('download_run')[1].args).toMatchObject({ id: null });
    expect(screen.getByText('No queued job available.')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toContain('[storage] database is locked');
  });
});

describe('archive cache', () => {
  it('shows usage, sends the target in bytes, and needs a target only to set or trim', async () => {
    backend.on('maintenance_snapshot', snapshot({
      cache: { archive_bytes: 2 * GiB, archive_count: 3, partial_bytes: 0, partial_count: 0, maximum_bytes: null },
    }));
    backend.on('cache_policy', {});
    render(panel('storage'));
    await settle();
    expect(screen.getByText('2.00 GiB · 3 files')).toBeTruthy();
    expect(screen.getByText('Unlimited')).toBeTruthy();
    const field = screen.getByRole('spinbutton', { name: 'Storage target (GiB)' });
    fireEvent.change(field, { target: { value: '0' } });
    fireEvent.click(screen.getByRole('button', { name: 'Set quota' }));
    await settle();
    expect(backend.callsOf('cache_policy')[0].args).toEqual({ action: { kind: 'set_quota', bytes: 0 } });
    expect(screen.getByText('Quota saved.')).toBeTruthy();
    fireEvent.change(field, { target: { value: '' } });
    for (const [name, disabled] of [['Set quota', true], ['Trim cache', true], ['Clear quota', false]] as const)
      expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(disabled);
    fireEvent.click(screen.getByRole('button', { name: 'Clear quota' }));
    await settle();
    expect(backend.callsOf('cache_policy')[1].args).toEqual({ action: { kind: 'clear_quota' } });
    fireEvent.change(field, { target: { value: '1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Trim cache' }));
    await settle();
    expect(backend.callsOf('cache_policy')[2].args).toEqual({ action: { kind: 'trim', bytes: GiB } });
    expect(screen.getByText('Cache trimmed.')).toBeTruthy();
  });

  it('without a cache status shows its reason', async () => {
    backend.on('maintenance_snapshot', snapshot({ cache_error: 'invalid distribution metadata: archive cache must be a directory' }));
    render(panel('storage'));
    await settle();
    expect(screen.getByText('invalid distribution metadata: archive cache must be a directory')).toBeTruthy();
  });
});
