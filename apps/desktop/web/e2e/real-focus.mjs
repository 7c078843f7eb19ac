// Browser scenarios over the real back end about where the keyboard's focus
// is once the page's own commands have run: a command that ends late leaves
// it where the user has moved it, the control that was used and is disabled
// or gone hands it on within its region, and the confirmation pinned to the
// window's bottom never covers the focused control.
import { join } from 'node:path';
import { check, openView } from './browser.mjs';
import { createBackend } from './backends/real.mjs';
import { writeBuilds, writeProject } from './disk.mjs';
import { holding, loadBackend } from './harness.mjs';
import { createPackageBackend } from './package-server.mjs';
import { serving } from './serving.mjs';

const real = () => loadBackend('real');
const enabled = (page, locator) => locator.and(page.locator(':enabled'));

// What has the focus, as a failure names it.
const focused = (page) =>
  page.evaluate(() => {
    const node = document.activeElement;
    if (node === null || node === document.body) return 'the body';
    const name = node.getAttribute('aria-label') ?? node.textContent.trim().slice(0, 60);
    return `${node.tagName.toLowerCase()} "${name}"`;
  });

async function checkFocused(page, locator, text) {
  const on = await locator.evaluate((node) => node === document.activeElement);
  check(on, `${text}: the focus is on ${await focused(page)}`);
}

// Two registered builds (#1 and #2) in the back end's disk folder.
async function twoBuilds(backend) {
  const builds = await writeBuilds(join(backend.directory, 'disk', 'zoq'), { Dev: ['zoqEditor.exe'], Shipping: ['zoqPlayer.exe'] });
  for (const bin of [builds.Dev, builds.Shipping]) check((await backend.call('engine_register', { path: bin })) === null, `${bin} not registered`);
}

async function importProjects(backend, names) {
  for (const [n, name] of names.entries()) {
    const folder = join(backend.directory, 'disk', 'projects', name);
    await writeProject(folder, `00000000-0000-4000-8000-${String(n + 1).padStart(12, '0')}`, name);
    check((await backend.call('project_import', { path: folder })) === null, `${name} not imported`);
  }
}

// Presses Enter on `control`, whose command the back end holds, and lets the
// command through.
async function enterThroughCommand(page, backend, control) {
  await control.focus();
  const call = backend.nextCall();
  await page.keyboard.press('Enter');
  (await call)();
}

// The control used is disabled or gone once its command has ended: each
// case, [where the focus is to go, its scenario]; the scenario calls
// `arrived(page, locator)` once the command's end is drawn.
const lostControls = {
  '"Set default" of an engine card, disabled now': ['the next control of its card', async ({ openPage }, arrived) => {
    const { page, backend, close } = await openPage(async () => holding(await real(), 'engine_default'));
    await twoBuilds(backend);
    await openView(page, 'Engine');
    const card = page.getByRole('article', { name: 'Engine #2' });
    await enterThroughCommand(page, backend, enabled(page, card.getByRole('button', { name: 'Set default' })));
    const next = card.getByRole('button', { name: 'Unregister' });
    await enabled(page, next).waitFor();
    await card.getByText('Shipping #2 · Default').waitFor();
    await arrived(page, next);
    await close();
  }],

  '"Remove from list" of the last project card': ['the control before it in the list', async ({ openPage }, arrived) => {
    const { page, backend, close } = await openPage(async () => holding(await real(), 'project_forget'));
    await importProjects(backend, ['Alpha', 'Beta']);
    await openView(page, 'Projects');
    const list = page.getByRole('region', { name: 'Projects' });
    const cards = list.getByRole('article');
    await cards.nth(1).waitFor();
    const kept = await cards.first().getAttribute('aria-label');
    await enterThroughCommand(page, backend, cards.last().getByRole('button', { name: 'Remove from list' }));
    await enabled(page, list.getByRole('button', { name: 'Refresh' })).waitFor();
    check((await cards.count()) === 1, `${await cards.count()} cards left`);
    await arrived(page, list.getByRole('article', { name: kept }).getByRole('button', { name: 'Remove from list' }));
    await close();
  }],

  '"Install package version" of a reviewed plugin plan': ['the line that says it is installed', ({ openPage }, arrived) =>
    serving('package', async (server) => {
      const { page, backend, close } = await openPage(async () => holding(await createPackageBackend(server), 'acquire_plugin'));
      await openView(page, 'Plugins');
      const catalog = page.getByRole('region', { name: 'Plugin catalog' });
      await enabled(page, catalog.getByRole('button', { name: 'Load signed catalog' })).click();
      await catalog.locator('.engine-row').filter({ hasText: 'Terrain 1.0.0' }).getByRole('button', { name: 'Details' }).click();
      const review = backend.nextCall();
      await page.getByRole('region', { name: 'Terrain 1.0.0' }).getByRole('button', { name: 'Review installation' }).click();
      (await review)();
      const install = page.getByRole('region', { name: 'Package plan' }).getByRole('button', { name: 'Install package version' });
      await enterThroughCommand(page, backend, enabled(page, install));
      const line = catalog.getByRole('status').filter({ hasText: 'Plugin package installed and verified.' });
      await line.waitFor({ timeout: 30_000 });
      await arrived(page, line);
      await close();
    })],

  '"Run" of a queued download': ['the line that says how the download ended', ({ openPage }, arrived) =>
    serving('release', async (release) => {
      const { page, backend, close } = await openPage(async () => holding(await createBackend({ caFile: release.caFile }), 'download_run'));
      await backend.call('download_enqueue', {
        request: { repository: release.url, https: true, trusted_root: release.trustedRoot, channel: 'stable', release: release.release, components: ['runtime'] },
        expectedSha256: release.sha256,
      });
      await openView(page, 'Downloads');
      const queue = page.getByRole('region', { name: 'Persistent download queue' });
      const job = queue.locator('article').filter({ hasText: `${release.release} · queued` });
      await enterThroughCommand(page, backend, enabled(page, job.getByRole('button', { name: 'Run' })));
      await enabled(page, queue.getByRole('button', { name: 'Run next job' })).waitFor({ timeout: 60_000 });
      const line = page.getByRole('region', { name: 'Maintenance' }).getByRole('status').filter({ hasText: `Download completed: ${release.release}` });
      await arrived(page, line);
      await close();
    })],
};

// Where each control is against the pinned confirmation: "under" when any
// part of it is, "clear" otherwise (or when it is the confirmation's own).
const againstPinned = (control, pinned) =>
  control.evaluate((node, panel) => {
    if (panel.contains(node)) return 'clear';
    const box = node.getBoundingClientRect();
    const cover = panel.getBoundingClientRect();
    const overlaps = box.bottom > cover.top + 0.5 && box.top < cover.bottom - 0.5 && box.right > cover.left && box.left < cover.right;
    return overlaps ? 'under' : 'clear';
  }, pinned);

const windows = { '1180x760': { width: 1180, height: 760 }, '900x600': { width: 900, height: 600 } };

// A real back end trusting the release server, which is its saved repository.
async function releaseBackend(release) {
  const backend = await createBackend({ caFile: release.caFile });
  await backend.call('set_repository_preferences', { preferences: { source: release.source, trusted_root: release.trustedRoot, channel: 'stable' } });
  return backend;
}

// A managed engine (#1) installed from that repository through the Engine
// view, and chosen in the maintenance panel's managed engines.
async function managedEngineChosen(page) {
  await openView(page, 'Engine');
  await page.getByRole('button', { name: 'Load compatible stable releases' }).click();
  await page.getByRole('region', { name: 'Available releases' }).getByRole('button', { name: 'Select' }).click();
  await page.getByRole('region', { name: 'Configure installation' }).getByRole('button', { name: 'Resolve installation plan' }).click();
  await page.getByRole('article', { name: 'Installation plan' }).getByRole('button', { name: 'Install selected components' }).click();
  await page.getByRole('status', { name: 'Installation registered' }).waitFor({ timeout: 60_000 });
  const engines = page.getByRole('region', { name: 'Managed engines' });
  await engines.locator('select option[value="1"]').waitFor({ state: 'attached' });
  await engines.getByRole('combobox', { name: 'Installation' }).selectOption('1');
  return engines;
}

export const tests = {
  async 'a panel\'s first load that ends while the Theme select runs its command leaves the focus for the select'({ openPage }) {
    let themes;
    const { page, backend, close } = await openPage(async () => {
      themes = holding(await real(), 'set_theme');
      return holding(themes, 'maintain_packages');
    });
    // Settings, from the sidebar: the package-storage panel's first load starts with the sidebar's button focused.
    const load = backend.nextCall();
    await openView(page, 'Settings');
    const endLoad = await load;
    const select = page.getByRole('combobox', { name: 'Theme' });
    await enabled(page, select).focus();
    const theme = themes.nextCall();
    await page.keyboard.press('ArrowDown');
    const endTheme = await theme;
    await page.waitForFunction(() => document.activeElement === document.body);
    endLoad();
    await enabled(page, page.getByRole('region', { name: 'Package storage' }).getByRole('button', { name: 'Refresh inventory' })).waitFor();
    check((await focused(page)) === 'the body', `once the panel's load has ended the focus is on ${await focused(page)}`);
    endTheme();
    await enabled(page, select).waitFor();
    await checkFocused(page, select, 'once the theme is set');
    await close();
  },

  async 'text typed into "Search projects" while "Project readiness" opens stays there when the dependency panel appears'({ openPage }) {
    const { page, backend, close } = await openPage(async () => holding(await real(), 'project_list'));
    await twoBuilds(backend);
    await importProjects(backend, ['Harbour']);
    (await backend.nextCall())();
    const readiness = page.getByRole('button', { name: 'Project readiness' });
    await readiness.click();
    // The Projects view's list, held while the user moves to the search field.
    const list = await backend.nextCall();
    const search = page.getByRole('textbox', { name: 'Search projects' });
    await search.focus();
    list();
    await page.getByRole('region', { name: 'Project dependencies' }).waitFor();
    await page.keyboard.type('Harb');
    check((await search.inputValue()) === 'Harb', `the field holds "${await search.inputValue()}", the focus is on ${await focused(page)}`);
    await close();
  },
};

for (const [name, [where, scenario]] of Object.entries(lostControls)) {
  tests[`after ${name} the focus goes to ${where}`] = (session) =>
    scenario(session, (page, expected) => checkFocused(page, expected, `after ${name}`));
}

for (const [size, viewport] of Object.entries(windows)) {
  tests[`at ${size} the pending "Confirm operation" pinned to the window's bottom covers no focused control`] = ({ openPage }) =>
    serving('release', async (release) => {
      const { page, close } = await openPage(() => releaseBackend(release));
      await page.setViewportSize(viewport);
      const engines = await managedEngineChosen(page);
      const uninstall = engines.getByRole('button', { name: 'Uninstall to quarantine' });
      await uninstall.focus();
      await page.keyboard.press('Enter');
      const pinned = await page.getByRole('region', { name: 'Confirm operation' }).elementHandle();
      check((await againstPinned(uninstall, pinned)) === 'clear', 'the focused "Uninstall to quarantine" is under the confirmation');
      // Every Tab stop of the view, round to the button again.
      const start = await uninstall.elementHandle();
      const under = [];
      let stops = 0;
      for (; stops < 200; stops += 1) {
        await page.keyboard.press('Tab');
        const now = page.locator(':focus');
        if ((await now.count()) === 0) continue;
        if (await now.evaluate((node, first) => node === first, start)) break;
        if ((await againstPinned(now, pinned)) === 'under') under.push(await focused(page));
      }
      check(stops < 200, 'Tab did not come round to "Uninstall to quarantine"');
      check(under.length === 0, `${under.length} of ${stops} Tab stops are under the confirmation: ${under.join(', ')}`);
      await close();
    });
}
