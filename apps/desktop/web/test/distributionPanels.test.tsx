import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReleaseDetail } from '../src/ipc/distributionTypes';
import type { RepositoryPreference } from '../src/ipc/types';
import { GiB } from '../src/shared/format';
import { revisionOf } from '../src/ipc/stateChanges';
import { EngineDistributionPanel } from '../src/views/EngineDistributionPanel';
import { officialRepository, RepositorySettingsPanel } from '../src/views/RepositorySettingsPanel';
import { deferred, FakeBackend } from './fakeBackend';

let backend: FakeBackend;
const settle = () => act(async () => {});
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

beforeEach(() => {
  backend = new FakeBackend();
  backend.install();
});
afterEach(() => expect(backend.violations).toEqual([]));

const saved: RepositoryPreference = {
  source: { kind: 'https', url: 'https://mirror.test/' },
  trusted_root: '/roots/root.json',
  channel: 'stable',
  root_identity: 'ab'.repeat(32),
};

describe('RepositorySettingsPanel', () => {
  it('starts empty and saves trimmed fields only after the statement, which any change unticks', async () => {
    const onChange = vi.fn();
    render(<RepositorySettingsPanel repository={null} onChange={onChange} />);
    expect((screen.getByRole('combobox', { name: 'Source' }) as HTMLSelectElement).value).toBe('local');
    expect((screen.getByRole('combobox', { name: 'Engine release channel' }) as HTMLSelectElement).value).toBe('stable');
    expect(screen.queryByRole('button', { name: 'Clear repository' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Browse…' })).toBeTruthy();

    const statement = screen.getByRole('checkbox', { name: 'I independently obtained this trust root and verified its publisher.' });
    fireEvent.change(screen.getByRole('combobox', { name: 'Source' }), { target: { value: 'https' } });
    expect(screen.queryByRole('button', { name: 'Browse…' })).toBeNull();
    fireEvent.change(screen.getByRole('textbox', { name: 'Repository' }), { target: { value: '  https://mirror.test/ ' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Provisioned trust root' }), { target: { value: ' /roots/root.json ' } });
    expect(button('Verify and save').disabled).toBe(true);
    fireEvent.click(statement);
    fireEvent.change(screen.getByRole('combobox', { name: 'Engine release channel' }), { target: { value: 'nightly' } });
    expect(button('Verify and save').disabled).toBe(false); // a channel change keeps the statement
    fireEvent.change(screen.getByRole('textbox', { name: 'Provisioned trust root' }), { target: { value: ' /roots/root.json' } });
    expect(button('Verify and save').disabled).toBe(true);
    fireEvent.click(statement);

    backend.on('set_repository_preferences', { ...saved, channel: 'nightly' });
    click('Verify and save');
    await settle();
    expect(backend.callsOf('set_repository_preferences')[0].args).toEqual({
      preferences: { source: { kind: 'https', url: 'https://mirror.test/' }, trusted_root: '/roots/root.json', channel: 'nightly' },
    });
    expect(onChange).toHaveBeenCalledWith({ ...saved, channel: 'nightly' });
    expect(screen.getByRole('status').textContent).toBe('Repository verified and saved.');
    expect((statement as HTMLInputElement).checked).toBe(false);
  });

  it('a failed save keeps the statement and the preference; clearing sends null', async () => {
    const onChange = vi.fn();
    render(<RepositorySettingsPanel repository={saved} onChange={onChange} />);
    expect((screen.getByRole('textbox', { name: 'Repository' }) as HTMLInputElement).value).toBe('https://mirror.test/');
    expect(screen.getByText(saved.root_identity)).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox'));
    backend.on('set_repository_preferences', () => {
      throw { code: 'trust', message: 'root signature threshold not met' };
    });
    click('Verify and save');
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('root signature threshold not met');
    expect(onChange).not.toHaveBeenCalled();
    expect((screen.getByRole('checkbox') as HTMLInputElement).checked).toBe(true);

    backend.on('set_repository_preferences', null);
    click('Clear repository');
    await settle();
    expect(backend.callsOf('set_repository_preferences')[1].args).toEqual({ preferences: null });
    expect(onChange).toHaveBeenCalledWith(null);
    expect(screen.getByRole('status').textContent).toBe('Repository preference cleared.');
  });

  it('the official endpoint fills an HTTPS source on the stable channel and leaves the trust root to the user', () => {
    render(<RepositorySettingsPanel repository={{ ...saved, channel: 'preview' }} onChange={() => {}} />);
    click('Use official ZOQ endpoint');
    expect((screen.getByRole('textbox', { name: 'Repository' }) as HTMLInputElement).value).toBe(officialRepository);
    expect((screen.getByRole('textbox', { name: 'Provisioned trust root' }) as HTMLInputElement).value).toBe('');
    expect((screen.getByRole('combobox', { name: 'Engine release channel' }) as HTMLSelectElement).value).toBe('stable');
    fireEvent.click(screen.getByRole('checkbox'));
    expect(button('Verify and save').disabled).toBe(true);
  });
});

const detail: ReleaseDetail = {
  manifest: {
    requirements: { os_baseline: 'glibc 2.36', system_dependencies: ['vulkan'] },
    default_components: ['runtime', 'docs'],
    components: [
      { id: 'runtime', dependencies: [] },
      { id: 'docs', dependencies: [] },
      { id: 'samples', dependencies: ['runtime'] },
    ],
  },
  sha256: 'cd'.repeat(32),
  profiles: [
    {
      profile: { id: 'starter', name: 'Starter kit', components: ['samples'] },
      fingerprint: 'ef'.repeat(32),
      plugins: [{ id: 'zoq.physics', version: '1.0.0' }],
      content: ['template.basic 1.0.0'],
      download_bytes: GiB,
      installed_bytes: 2 * GiB,
    },
  ],
};

const catalog = {
  channel: 'stable',
  releases: [
    { release_id: 'zoq-1.2.3', version: '1.2.3', platform: 'linux', architecture: 'x86_64', configuration: 'shipping' },
    { release_id: 'zoq-1.2.3-win', version: '1.2.3', platform: 'windows', architecture: 'x86_64', configuration: 'shipping' },
  ],
};

function renderPanel(props: Partial<Parameters<typeof EngineDistributionPanel>[0]> = {}) {
  const handlers = { onSettings: vi.fn(), onInstalled: vi.fn(), onQueued: vi.fn() };
  const view = render(
    <EngineDistributionPanel platform="linux" architecture="x86_64" repository={saved} showCatalog {...handlers} {...props} />,
  );
  return { ...handlers, ...view };
}

async function configure() {
  backend.on('distribution_catalog', catalog);
  backend.on('distribution_release', detail);
  click('Load compatible stable releases');
  await settle();
  click('Select');
  await settle();
}

describe('EngineDistributionPanel', () => {
  it('without a repository offers only the settings', () => {
    const { onSettings } = renderPanel({ repository: null });
    expect(screen.getByText('Configure a trusted repository to see available Engine releases.')).toBeTruthy();
    click('Repository settings');
    expect(onSettings).toHaveBeenCalled();
  });

  it('lists releases of this machine only, and none without platform and architecture', async () => {
    const { rerender, onSettings } = renderPanel();
    await configure();
    const rows = within(screen.getByRole('region', { name: 'Available releases' })).getAllByText(/^ZOQ /);
    expect(rows.map((r) => r.textContent)).toEqual(['ZOQ 1.2.3 · shipping']);
    expect(screen.getByText('zoq-1.2.3 · linux/x86_64')).toBeTruthy();
    expect(button('Selected')).toBeTruthy();
    rerender(
      <EngineDistributionPanel repository={saved} showCatalog onSettings={onSettings} onInstalled={() => {}} onQueued={() => {}} />,
    );
    click('Load compatible stable releases');
    await settle();
    expect(screen.queryByRole('region', { name: 'Available releases' })).toBeNull();
  });

  it('a profile replaces the ticked set; the plan lists locked components first and adds the profile sizes', async () => {
    renderPanel();
    await configure();
    expect(screen.getByText('System dependencies: vulkan')).toBeTruthy();
    const box = (name: string) => screen.getByRole('checkbox', { name }) as HTMLInputElement;
    expect(box('runtime').checked && box('runtime').disabled).toBe(true);
    expect(box('docs').checked).toBe(true);
    fireEvent.click(box('docs'));
    expect(box('docs').checked).toBe(false);
    fireEvent.change(screen.getByRole('combobox', { name: 'Installation profile' }), { target: { value: 'starter' } });
    expect(box('docs').checked).toBe(true);
    expect(box('samples (requires runtime)').checked && box('samples (requires runtime)').disabled).toBe(true);
    expect(screen.getByText('zoq.physics 1.0.0')).toBeTruthy();

    backend.on('distribution_plan', { components: ['runtime', 'samples', 'docs'], download_bytes: GiB, installed_bytes: 3 * GiB });
    click('Resolve installation plan');
    await settle();
    expect(backend.callsOf('distribution_plan')[0].args).toMatchObject({
      release: 'zoq-1.2.3',
      expectedSha256: detail.sha256,
      components: ['runtime', 'samples', 'docs'],
    });
    expect(screen.getByText('2.00 GiB')).toBeTruthy(); // download: plan + profile
    expect(screen.getByText('5.00 GiB')).toBeTruthy(); // installed: plan + profile
    const install = button('Install selected components');
    expect(install.disabled).toBe(false);
    for (const [text, disabled] of [['4', true], ['0', true], ['', true], ['-1', true], ['5', false]] as const) {
      fireEvent.change(screen.getByRole('spinbutton', { name: 'Maximum installed size (GiB)' }), { target: { value: text } });
      expect(install.disabled).toBe(disabled);
    }
  });

  it('installs with frames, offers cancel until publish, and ends registered', async () => {
    const { onInstalled, rerender } = renderPanel();
    await configure();
    backend.on('distribution_plan', { components: ['runtime', 'docs'], download_bytes: 10, installed_bytes: 20 });
    click('Resolve installation plan');
    await settle();
    const done = deferred<unknown>();
    let frame: (index: number, payload: unknown) => void = () => {};
    backend.on('distribution_install', (_args, context) => {
      frame = context.frame;
      return done.promise;
    });
    backend.on('distribution_cancel', null);
    click('Install selected components');
    await settle();
    expect(backend.callsOf('distribution_install')[0].args).toMatchObject({
      components: ['runtime', 'docs'],
      profile: null,
      maximumInstalledBytes: 50 * GiB,
    });
    const progress = () => screen.getByRole('status', { name: 'Installation progress' });
    expect(within(progress()).getByText('Downloading Engine archives')).toBeTruthy();
    act(() => frame(0, { phase: 'download', target: 'archives/runtime.zip', received: 4, total: 8 }));
    const bar = within(progress()).getByRole('progressbar', { name: 'Current archive download' }) as HTMLProgressElement;
    expect(bar.value).toBe(4);
    expect(bar.max).toBe(8);
    expect(within(progress()).getByText('archives/runtime.zip')).toBeTruthy();
    click('Cancel download');
    await settle();
    expect(backend.callsOf('distribution_cancel')).toHaveLength(1);

    // Followed from Downloads: only the progress shows.
    rerender(
      <EngineDistributionPanel platform="linux" architecture="x86_64" repository={saved} showCatalog={false}
        onSettings={() => {}} onInstalled={onInstalled} onQueued={() => {}} />,
    );
    expect(screen.queryByRole('region', { name: 'Configure installation' })).toBeNull();
    act(() => frame(1, { phase: 'publish', target: null, received: 0, total: 0 }));
    expect(within(progress()).getByText('Verifying and publishing')).toBeTruthy();
    expect(within(progress()).getByText('Publication and registration cannot be cancelled.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Cancel download' })).toBeNull();
    // The page's panels hear of the new installation once it is registered, not before.
    const registry = revisionOf(['installations']);
    await act(async () => done.resolve({}));
    expect(screen.queryByRole('status', { name: 'Installation progress' })).toBeNull();
    expect(revisionOf(['installations'])).toBeGreaterThan(registry);
    click('View installed engines');
    expect(onInstalled).toHaveBeenCalled();
  });

  it('a cancelled install shows the failure and can be started again; queueing sends the plan', async () => {
    const { onQueued } = renderPanel();
    await configure();
    backend.on('distribution_plan', { components: ['runtime', 'docs'], download_bytes: 10, installed_bytes: 20 });
    click('Resolve installation plan');
    await settle();
    backend.on('distribution_install', () => {
      throw { code: 'distribution', message: 'Download cancelled' };
    });
    click('Install selected components');
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Download cancelled');
    expect(button('Install selected components').disabled).toBe(false);

    backend.on('download_enqueue', { id: 'j' });
    click('Queue archives only');
    await settle();
    expect(backend.callsOf('download_enqueue')[0].args).toEqual({
      request: {
        repository: 'https://mirror.test/',
        https: true,
        trusted_root: '/roots/root.json',
        channel: 'stable',
        release: 'zoq-1.2.3',
        components: ['runtime', 'docs'],
      },
      expectedSha256: detail.sha256,
    });
    expect(onQueued).toHaveBeenCalled();
  });
});
