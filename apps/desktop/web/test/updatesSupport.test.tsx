import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { LauncherUpdatesPanel } from '../src/views/LauncherUpdatesPanel';
import { SupportPanel } from '../src/views/SupportPanel';
import { deferred, FakeBackend } from './fakeBackend';

let backend: FakeBackend;
const settle = () => act(async () => {});
const disabledReason = 'No publisher update endpoint and key were provisioned in this build.';

beforeEach(() => {
  backend = new FakeBackend();
  backend.install();
});
afterEach(() => expect(backend.violations).toEqual([]));

describe('LauncherUpdatesPanel', () => {
  it('shows only the version and the reason in a build without a publisher', async () => {
    backend.on('update_status', { enabled: false, current_version: '0.1.0', reason: disabledReason });
    render(<LauncherUpdatesPanel />);
    expect(screen.getByText('Installed version: Unknown')).toBeTruthy();
    await settle();
    expect(screen.getByText('Installed version: 0.1.0')).toBeTruthy();
    expect(screen.getByText(disabledReason)).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('checks, then installs the announced version after the statement is ticked, showing progress', async () => {
    backend.on('update_status', { enabled: true, current_version: '0.1.0', reason: null });
    backend.on('update_check', null);
    render(<LauncherUpdatesPanel />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe('No newer release announced.');
    expect(screen.queryByText(/announced$/)).toBeNull();

    backend.on('update_check', { version: '0.2.0' });
    const applied = deferred<null>();
    let frame: (index: number, payload: unknown) => void = () => {};
    backend.on('update_apply', (_args, context) => {
      frame = context.frame;
      return applied.promise;
    });
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await settle();
    expect(screen.getByText('Version 0.2.0 announced')).toBeTruthy();
    const install = screen.getByRole('button', { name: 'Download and install' }) as HTMLButtonElement;
    expect(install.disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Install this Launcher update; the application may close.' }));
    expect(install.disabled).toBe(false);
    fireEvent.click(install);
    await settle();
    expect(screen.queryByText('Version 0.2.0 announced')).toBeNull();
    expect(backend.callsOf('update_apply')[0].args).toMatchObject({ version: '0.2.0', confirmed: true });
    expect(screen.getByRole('status').textContent).toBe('Checking or downloading update');

    act(() => frame(0, { phase: 'download', received: 5, total: null }));
    expect(screen.getByRole('progressbar').hasAttribute('value')).toBe(false);
    act(() => frame(1, { phase: 'download', received: 5, total: 10 }));
    expect((screen.getByRole('progressbar') as HTMLProgressElement).value).toBe(5);
    act(() => frame(2, { phase: 'verify_and_install', received: 10, total: 10 }));
    expect(screen.getByRole('status').textContent).toBe('Verifying signature and applying native update');
    expect(screen.queryByRole('progressbar')).toBeNull();
    await act(async () => applied.resolve(null));
    expect(screen.getByRole('status').textContent).toBe(
      'Native update applied. Quit and reopen Launcher to use the new version.',
    );
  });

  it('a failed install keeps the announcement dropped and shows the error', async () => {
    backend.on('update_status', { enabled: true, current_version: '0.1.0', reason: null });
    backend.on('update_check', { version: '0.2.0' });
    backend.on('update_apply', () => {
      throw { code: 'launcher_update', message: 'Signature/version verification or native installer handoff failed' };
    });
    render(<LauncherUpdatesPanel />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await settle();
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(screen.getByRole('button', { name: 'Download and install' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Signature/version verification or native installer handoff failed');
    expect(screen.queryByText('Version 0.2.0 announced')).toBeNull();
  });
});

describe('SupportPanel', () => {
  const report = {
    schema_version: 1,
    launcher_version: '0.1.0',
    platform: 'linux',
    architecture: 'x86_64',
    debug_build: false,
    registry: { status: 'available', data: { installations: 2 } },
    cache: { status: 'unavailable', error: { code: 'io', guidance: 'Check the file system.' } },
  };

  it('offers the export only after a report was collected, and shows the collected figures', async () => {
    backend.on('support_report', report).on('support_export', { path: '/tmp/out/zoq-launcher-support-x.json', bytes: 812 });
    render(<SupportPanel />);
    const exportButton = screen.getByRole('button', { name: 'Export fresh report' }) as HTMLButtonElement;
    expect(exportButton.disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Collect diagnostics' }));
    await settle();
    const details = within(document.querySelector('dl.details') as HTMLElement);
    expect(details.getByText('linux / x86_64')).toBeTruthy();
    expect(details.getByText('available')).toBeTruthy();
    expect(details.getByText('unavailable')).toBeTruthy();
    expect(JSON.parse(document.querySelector('.support-json')?.textContent ?? '')).toEqual(report);
    fireEvent.click(exportButton);
    await settle();
    expect(screen.getByRole('status').textContent).toBe('Saved 812 bytes to /tmp/out/zoq-launcher-support-x.json');
  });

  it('a cancelled folder dialog shows no saved line and no error', async () => {
    backend.on('support_report', report).on('support_export', null);
    render(<SupportPanel />);
    fireEvent.click(screen.getByRole('button', { name: 'Collect diagnostics' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Export fresh report' }));
    await settle();
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
