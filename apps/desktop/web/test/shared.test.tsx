import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EngineEntry } from '../src/ipc/types';
import { ActionFeedback } from '../src/shared/ActionFeedback';
import { defaultEngineChoice, EngineSelect } from '../src/shared/EngineSelect';
import { PackagePlanReview } from '../src/shared/PackagePlanReview';
import { PathPickerButton } from '../src/shared/PathPickerButton';
import { useScopedError } from '../src/shared/scopedError';
import { useAction } from '../src/shared/useAction';
import { deferred, FakeBackend } from './fakeBackend';
import { at, layOut } from './layout';

let backend: FakeBackend;
beforeEach(() => {
  backend = new FakeBackend();
  backend.install();
});
afterEach(() => expect(backend.violations).toEqual([]));

const settle = () => act(async () => {});

describe('PathPickerButton', () => {
  it('passes the chosen path on, reads "Selecting…" while picking, and never submits a form', async () => {
    const pick = deferred<string | null>();
    backend.on('pick_native_path', () => pick.promise);
    const onSelect = vi.fn();
    const submit = vi.fn((event: Event) => event.preventDefault());
    render(
      <form onSubmit={(event) => submit(event.nativeEvent)}>
        <PathPickerButton kind="trusted_root" label="Choose trust root" onSelect={onSelect} onError={vi.fn()} />
      </form>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Choose trust root' }));
    const busy = screen.getByRole('button', { name: 'Selecting…' }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    pick.resolve('/keys/root.json');
    await settle();
    expect(onSelect).toHaveBeenCalledWith('/keys/root.json');
    expect(submit).not.toHaveBeenCalled();
    expect(backend.callsOf('pick_native_path').map((c) => c.args)).toEqual([{ kind: 'trusted_root' }]);
  });

  it.each([
    [() => null, [], []],
    [() => Promise.reject({ code: 'platform', message: 'Selected path is not Unicode' }), [], ['[platform] Selected path is not Unicode']],
  ])('cancel or failure: %#', async (answer, selected, errors) => {
    backend.on('pick_native_path', answer);
    const onSelect = vi.fn();
    const onError = vi.fn();
    render(<PathPickerButton kind="project_manifest" onSelect={onSelect} onError={onError} />);
    fireEvent.click(screen.getByRole('button', { name: 'Browse…' }));
    await settle();
    expect(onSelect.mock.calls.map((c) => c[0])).toEqual(selected);
    expect(onError.mock.calls.map((c) => c[0])).toEqual(errors);
    expect((screen.getByRole('button', { name: 'Browse…' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('useAction and ActionFeedback', () => {
  it('sets busy, clears old texts and shows the described failure', async () => {
    const { result } = renderHook(() => useAction());
    const work = deferred<void>();
    let running!: Promise<void>;
    act(() => {
      running = result.current.act(() => work.promise);
    });
    expect(result.current.busy).toBe(true);
    work.reject({ code: 'io', message: 'disk full' });
    await act(() => running);
    expect(result.current.busy).toBe(false);
    expect(result.current.error).toBe('[io] disk full. Check local storage, access and available space.');
    await act(() => result.current.act(async () => result.current.setStatus('Saved.')));
    expect(result.current.error).toBe('');
    expect(result.current.status).toBe('Saved.');
  });

  it('forgets the error when the scope changes, also for a failure that arrives after the change', async () => {
    const { result, rerender } = renderHook(({ scope }) => useAction(scope), { initialProps: { scope: 'Engine #1' } });
    await act(() => result.current.act(() => Promise.reject({ code: 'not_found', message: 'gone' })));
    expect(result.current.error).toBe('[not_found] gone. Check that the selected item still exists.');
    rerender({ scope: 'Engine #2' });
    expect(result.current.error).toBe('');

    const work = deferred<void>();
    let running!: Promise<void>;
    act(() => {
      running = result.current.act(() => work.promise);
    });
    rerender({ scope: 'Engine #1' });
    work.reject('late failure of Engine #2');
    await act(() => running);
    expect(result.current.error).toBe('');
    rerender({ scope: 'Engine #2' });
    expect(result.current.error).toBe('');
  });

  it('keeps an unscoped error until cleared', () => {
    const { result, rerender } = renderHook(() => useScopedError());
    act(() => result.current.fail({ message: 'kept' }));
    rerender();
    expect(result.current.error).toBe('kept');
    act(() => result.current.clear());
    expect(result.current.error).toBe('');
  });

  it.each([
    [{ busy: true, error: 'e', status: 's' }, ['e'], ['Working…']],
    [{ busy: false, error: '', status: 'Done' }, [], ['Done']],
    [{ busy: false, error: '', status: '' }, [], []],
  ])('%j', (props, alerts, statuses) => {
    render(<ActionFeedback {...props} />);
    expect(screen.queryAllByRole('alert').map((n) => n.textContent)).toEqual(alerts);
    expect(screen.queryAllByRole('status').map((n) => n.textContent)).toEqual(statuses);
  });

  it('brings a new error or status out of view into view, not "Working…" and not the same text again', () => {
    const scrolls = layOut(at('p', -500));
    const { rerender } = render(<ActionFeedback busy={false} error="" status="" />);
    rerender(<ActionFeedback busy error="" status="" />);
    rerender(<ActionFeedback busy status="Saved." error="" />);
    expect(scrolls).toEqual([]);
    // The status shows once the busy mark clears, and counts as new then.
    rerender(<ActionFeedback busy={false} status="Saved." error="" />);
    rerender(<ActionFeedback busy={false} status="Saved." error="" />);
    rerender(<ActionFeedback busy={false} status="" error="[io] full" />);
    const [error] = screen.getAllByRole('alert');
    expect(scrolls.map((s) => ('into' in s ? s.into.textContent : s))).toEqual(['Saved.', '[io] full']);
    expect(scrolls.at(-1)).toEqual({ into: error, options: { block: 'nearest' } });
  });
});

const engine = (id: number, over: Partial<EngineEntry> = {}): EngineEntry => ({
  id,
  binary_dir: `/engines/${id}`,
  is_default: false,
  build: { source_version: `1.${id}.0` },
  ...over,
});

describe('EngineSelect', () => {
  it('offers only entries with a build, labelled with version, id and default', () => {
    const onSelect = vi.fn();
    render(
      <EngineSelect
        engines={[engine(1, { build: null }), engine(2, { is_default: true }), engine(3, { build: { source_version: null } })]}
        selected="2"
        onSelect={onSelect}
      />,
    );
    const select = screen.getByRole('combobox', { name: 'Engine installation' }) as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent, o.title])).toEqual([
      ['', 'Select an Engine installation', ''],
      ['2', 'ZOQ 1.2.0 · #2 · Default', '/engines/2'],
      ['3', 'ZOQ Version unknown · #3', '/engines/3'],
    ]);
    fireEvent.change(select, { target: { value: '3' } });
    expect(onSelect).toHaveBeenCalledWith('3');
  });

  it.each([
    [[engine(1), engine(2, { is_default: true })], '', '2'],
    [[engine(1), engine(2, { is_default: true })], '1', '1'],
    [[engine(1, { build: null, is_default: true }), engine(2)], '', '2'],
    [[engine(1), engine(2)], '9', '1'],
    [[engine(1, { build: null })], '1', ''],
    [[], '', ''],
  ])('default choice %#', (engines, selected, chosen) => {
    expect(defaultEngineChoice(engines, selected)).toBe(chosen);
  });
});

describe('PackagePlanReview', () => {
  it('shows sizes, plugins and their requirements as text, then the caller\'s content', () => {
    render(
      <PackagePlanReview
        plan={{
          download_bytes: 1536,
          installed_bytes: 1024 ** 3,
          plugins: [
            { id: '<b>evil</b>', version: '1.0.0', requires: [] },
            { id: 'net', version: '2.1.0', requires: ['core', 'io'] },
          ],
        }}
      >
        <button type="button">Confirm</button>
      </PackagePlanReview>,
    );
    expect(screen.getByRole('heading', { name: 'Review package plan' })).toBeTruthy();
    expect(screen.getByText('1.5 KiB estimated download · 1.00 GiB additional package content')).toBeTruthy();
    const items = screen.getAllByRole('listitem').map((item) => item.textContent);
    expect(items).toEqual(['<b>evil</b> 1.0.0', 'net 2.1.0Requires core, io']);
    expect(document.querySelector('.package-review b')).toBeNull();
    expect(screen.getByRole('button', { name: 'Confirm' })).toBeTruthy();
  });
});
