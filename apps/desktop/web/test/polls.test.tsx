import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ActivationPrompt } from '../src/shell/ActivationPrompt';
import { LifecyclePanel } from '../src/shell/LifecyclePanel';
import type { LifecycleStatus } from '../src/ipc/types';
import { deferred, deferredAnswers, FakeBackend } from './fakeBackend';

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers();
  backend = new FakeBackend();
  backend.install();
});

afterEach(() => {
  expect(backend.violations).toEqual([]);
  vi.useRealTimers();
});

const settle = () => act(async () => {});
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

const request = (id: number, path: string) => ({ id, destination: { kind: 'project', path } });

function prompt() {
  const calls = { project: vi.fn(), plugins: vi.fn(), workspace: vi.fn() };
  render(<ActivationPrompt onProject={calls.project} onProjectPlugins={calls.plugins} onWorkspace={calls.workspace} />);
  return calls;
}

describe('ActivationPrompt', () => {
  it('polls at once and every second without waiting, applying only the latest answer', async () => {
    const answers = deferredAnswers(backend, 'activation_next');
    prompt();
    expect(answers).toHaveLength(1);
    await tick(3000);
    expect(answers).toHaveLength(4);
    answers[3].resolve(request(2, '/latest'));
    answers[1].resolve(request(1, '/older'));
    await settle();
    expect(screen.getByRole('region', { name: 'External activation' }).textContent).toContain('/latest');
    answers[0].resolve(null);
    answers[2].resolve(request(1, '/older'));
    await settle();
    expect(screen.getByText('/latest')).toBeTruthy();
    expect(screen.queryByText('/older')).toBeNull();
  });

  it.each([
    [{ kind: 'project', path: '/p/zoqProject' }, 'Project open request', '/p/zoqProject', 'Review project', 'project', '/p/zoqProject'],
    [{ kind: 'project_plugins', id: 'abc' }, 'Review project dependencies', 'Open the registered project’s dependency page.', 'Review project', 'plugins', 'abc'],
    [{ kind: 'workspace', page: 'Downloads' }, 'Workspace navigation request', 'Downloads', 'Open workspace', 'workspace', 'Downloads'],
  ] as const)('%j navigates only after the choice and the acknowledgement', async (destination, heading, body, button, callback, value) => {
    backend.on('activation_next', { id: 9, destination });
    const acknowledged = deferred<boolean>();
    backend.on('activation_acknowledge', () => acknowledged.promise);
    const calls = prompt();
    await settle();
    expect(screen.getByRole('heading', { name: heading })).toBeTruthy();
    expect(screen.getAllByText(body).length).toBeGreaterThan(0);
    await tick(5000);
    expect(calls[callback]).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect((screen.getByRole('button', { name: 'Dismiss' }) as HTMLButtonElement).disabled).toBe(true);
    const pollsBefore = backend.callsOf('activation_next').length;
    await tick(2000);
    expect(backend.callsOf('activation_next').length).toBe(pollsBefore);
    expect(calls[callback]).not.toHaveBeenCalled();
    acknowledged.resolve(true);
    await settle();
    expect(backend.callsOf('activation_acknowledge').map((c) => c.args)).toEqual([{ id: 9 }]);
    expect(calls[callback]).toHaveBeenCalledWith(value);
    expect(screen.queryByRole('region', { name: 'External activation' })).toBeNull();
  });

  it('closes without navigating when the request is no longer at the head', async () => {
    backend.on('activation_next', request(4, '/x'));
    backend.on('activation_acknowledge', false);
    const calls = prompt();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Review project' }));
    await settle();
    expect(calls.project).not.toHaveBeenCalled();
    expect(screen.queryByRole('region', { name: 'External activation' })).toBeNull();
  });

  it('drops a poll answer started before the acknowledgement, and shows the next request one tick later', async () => {
    const answers = deferredAnswers(backend, 'activation_next');
    backend.on('activation_acknowledge', true);
    const calls = prompt();
    answers[0].resolve(request(1, '/first'));
    await settle();
    await tick(1000);
    expect(answers).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await settle();
    answers[1].resolve(request(1, '/first'));
    await settle();
    expect(screen.queryByText('/first')).toBeNull();
    await tick(1000);
    answers[2].resolve(request(2, '/second'));
    await settle();
    expect(screen.getByText('/second')).toBeTruthy();
    expect(calls.project).not.toHaveBeenCalled();
  });

  it('keeps a poll error after a later success, and the request after a failed acknowledgement', async () => {
    const answers = deferredAnswers(backend, 'activation_next');
    backend.on('activation_acknowledge', () => Promise.reject({ code: 'internal', message: 'poisoned lock: another task failed inside' }));
    prompt();
    answers[0].reject('inbox unavailable');
    await settle();
    await tick(1000);
    answers[1].resolve(request(3, '<img src=x onerror=alert(1)>'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('inbox unavailable');
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(document.querySelector('img')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Review project' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      '[internal] poisoned lock: another task failed inside. Review local diagnostics if the failure persists.',
    );
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
  });

  it('stops polling when it goes away, and a late answer changes nothing', async () => {
    const answers = deferredAnswers(backend, 'activation_next');
    const view = render(<ActivationPrompt onProject={vi.fn()} onProjectPlugins={vi.fn()} onWorkspace={vi.fn()} />);
    view.unmount();
    answers[0].resolve(request(1, '/late'));
    await tick(3000);
    expect(answers).toHaveLength(1);
  });
});

const status = (over: Partial<LifecycleStatus> = {}): LifecycleStatus => ({
  active: [],
  tray_ready: false,
  close_to_tray: false,
  notifications: true,
  notice: null,
  ...over,
});

describe('LifecyclePanel', () => {
  it('lists the operations that block quitting, counting repeats', async () => {
    backend.on('lifecycle_status', status({ active: [{ label: 'Verify engine files', count: 2 }, { label: 'Queue download', count: 1 }] }));
    render(<LifecyclePanel settings />);
    await settle();
    const banner = screen.getAllByRole('status').find((node) => node.textContent?.includes('Launcher operations active'))!;
    expect(banner.textContent).toContain('Verify engine files (2) · Queue download');
    expect((screen.getByRole('button', { name: 'Quit Launcher' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Hide to tray' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('checkbox', { name: 'Close window to system tray' }) as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByText('System tray unavailable. Normal window lifecycle retained.')).toBeTruthy();
  });

  it('keeps Quit disabled before the first status and shows the panel only in Settings', async () => {
    deferredAnswers(backend, 'lifecycle_status');
    const view = render(<LifecyclePanel settings />);
    expect((screen.getByRole('button', { name: 'Quit Launcher' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('checkbox', { name: 'Native download and installation notifications' }) as HTMLInputElement).disabled).toBe(true);
    view.rerender(<LifecyclePanel settings={false} />);
    expect(screen.queryByRole('heading', { name: 'Application lifecycle' })).toBeNull();
  });

  it('sends the other preference unchanged and reads the status again', async () => {
    backend.on('lifecycle_status', status({ tray_ready: true, notifications: true }));
    backend.on('lifecycle_preferences', null);
    render(<LifecyclePanel settings />);
    await settle();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Close window to system tray' }));
    await settle();
    expect(backend.callsOf('lifecycle_preferences').map((c) => c.args)).toEqual([{ closeToTray: true, notifications: true }]);
    expect(backend.callsOf('lifecycle_status')).toHaveLength(2);
  });

  it('shows a refused quit in Settings only, and the refusal notice that comes with the status everywhere', async () => {
    const notice = 'Quit blocked while Launcher operations are active. Wait for completion or cancel a cancellable download.';
    let refused = false;
    backend.on('lifecycle_status', () => status(refused ? { notice } : {}));
    backend.on('lifecycle_quit', () => {
      refused = true;
      return Promise.reject({ code: 'lifecycle', message: 'Launcher operations are active' });
    });
    const view = render(<LifecyclePanel settings />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Quit Launcher' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('[lifecycle] Launcher operations are active');
    expect(screen.getByText(notice).getAttribute('role')).toBe('status');
    // The failed Quit belongs to the Settings panel: leaving clears it, returning does not bring it back.
    view.rerender(<LifecyclePanel settings={false} />);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText(notice)).toBeTruthy();
    view.rerender(<LifecyclePanel settings />);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps a failed poll on every view until an action clears it', async () => {
    let failing = true;
    backend.on('lifecycle_status', () => (failing ? Promise.reject({ code: 'storage', message: 'locked' }) : status({ tray_ready: true })));
    backend.on('lifecycle_hide', null);
    const view = render(<LifecyclePanel settings={false} />);
    await settle();
    failing = false;
    await tick(1000);
    view.rerender(<LifecyclePanel settings />);
    expect(screen.getByRole('alert').textContent).toBe('[storage] locked. Check the Launcher database and local storage.');
    fireEvent.click(screen.getByRole('button', { name: 'Hide to tray' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('drops a poll answer started before an action', async () => {
    const polls = deferredAnswers(backend, 'lifecycle_status');
    backend.on('lifecycle_hide', null);
    render(<LifecyclePanel settings />);
    polls[0].resolve(status({ tray_ready: true }));
    await settle();
    await tick(1000);
    fireEvent.click(screen.getByRole('button', { name: 'Hide to tray' }));
    await settle();
    expect(polls).toHaveLength(3);
    polls[2].resolve(status({ tray_ready: true, active: [{ label: 'After action', count: 1 }] }));
    await settle();
    polls[1].resolve(status({ tray_ready: true, active: [{ label: 'Stale', count: 1 }] }));
    await settle();
    expect(screen.getByText('After action')).toBeTruthy();
    expect(screen.queryByText('Stale')).toBeNull();
  });
});
