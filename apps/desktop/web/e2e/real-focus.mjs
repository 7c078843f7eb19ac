// Browser scenarios over the real back end about where the keyboard's focus
// is once the page's own commands and actions have run: a command that ends
// late leaves it where the user has moved it, the control that was used and
// is disabled or gone hands it on (to what the action brought up, the
// control that opened a closed panel, a new view's heading or the card in
// its place, never to a control that removes or clears), and the
// confirmation pinned to the window's bottom never covers the focused
// control.
import { check, openView } from './browser.mjs';
import { createBackend } from './backends/real.mjs';
import { holding, loadBackend } from './harness.mjs';
import {
  againstPinned,
  checkFocused,
  checkInWindow,
  enqueueRelease,
  enterThroughCommand,
  focused,
  importProjects,
  managedEngineChosen,
  releaseBackend,
  twoBuilds,
  windows,
} from './keyboard.mjs';
import { createPackageBackend } from './package-server.mjs';
import { serving } from './serving.mjs';

const real = () => loadBackend('real');
const enabled = (page, locator) => locator.and(page.locator(':enabled'));

// The control used is disabled or gone once its command or action has
// ended: each case, [where the focus is to go, its scenario]; the scenario
// calls `arrived(page, locator)` once the end is drawn.
const lostControls = {
  '"Set default" of an engine card, disabled now': ['its card, not the card\'s "Unregister"', async ({ openPage }, arrived) => {
    const { page, backend, close } = await openPage(async () => holding(await real(), 'engine_default'));
    await twoBuilds(backend);
    await openView(page, 'Engine');
    const card = page.getByRole('article', { name: 'Engine #2' });
    await enterThroughCommand(page, backend, enabled(page, card.getByRole('button', { name: 'Set default' })));
    await enabled(page, card.getByRole('button', { name: 'Unregister' })).waitFor();
    await card.getByText('Shipping #2 · Default').waitFor();
    await arrived(page, card);
    await close();
  }],

  '"Remove from list" of the last project card': ['the card before it, not its "Remove from list"', async ({ openPage }, arrived) => {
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
    await arrived(page, list.getByRole('article', { name: kept }));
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
      await enqueueRelease(backend, release);
      await openView(page, 'Downloads');
      const queue = page.getByRole('region', { name: 'Persistent download queue' });
      const job = queue.locator('article').filter({ hasText: `${release.release} · queued` });
      await enterThroughCommand(page, backend, enabled(page, job.getByRole('button', { name: 'Run' })));
      await enabled(page, queue.getByRole('button', { name: 'Run next job' })).waitFor({ timeout: 60_000 });
      const line = page.getByRole('region', { name: 'Maintenance' }).getByRole('status').filter({ hasText: `Download completed: ${release.release}` });
      await arrived(page, line);
      await close();
    })],

  'Home\'s "Manage projects", which opens Projects': ['the heading of Projects', async ({ openPage }, arrived) => {
    const { page, close } = await openPage(real);
    await page.getByRole('button', { name: 'Manage projects' }).focus();
    await page.keyboard.press('Enter');
    const heading = page.getByRole('heading', { level: 1, name: 'Projects' });
    await heading.waitFor();
    await arrived(page, heading);
    await close();
  }],

  '"Cancel" of the pending "Confirm operation"': ['"Uninstall to quarantine", which asked for it', ({ openPage }, arrived) =>
    serving('release', async (release) => {
      const { page, close } = await openPage(() => releaseBackend(release));
      const engines = await managedEngineChosen(page);
      const uninstall = engines.getByRole('button', { name: 'Uninstall to quarantine' });
      await uninstall.focus();
      await page.keyboard.press('Enter');
      const confirmation = page.getByRole('region', { name: 'Confirm operation' });
      await confirmation.getByRole('button', { name: 'Cancel' }).focus();
      await page.keyboard.press('Enter');
      await confirmation.waitFor({ state: 'detached' });
      await arrived(page, uninstall);
      await close();
    })],

  '"Cancel" of a queued download': ['its card', ({ openPage }, arrived) =>
    serving('release', async (release) => {
      const { page, backend, close } = await openPage(() => createBackend({ caFile: release.caFile }));
      const { id } = await enqueueRelease(backend, release);
      await openView(page, 'Downloads');
      const card = page.getByRole('region', { name: 'Persistent download queue' }).getByRole('article', { name: `Download job ${id}` });
      await card.getByRole('button', { name: 'Cancel' }).focus();
      await page.keyboard.press('Enter');
      await card.getByRole('button', { name: 'Cancel', disabled: false }).waitFor({ state: 'detached' });
      await arrived(page, card);
      await close();
    })],
};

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

  async 'text typed into "Search projects" before the list arrives stays there, and the requested panel shows where the user is'({ openPage }) {
    const { page, backend, close } = await openPage(async () => holding(await real(), 'project_list'));
    await twoBuilds(backend);
    await importProjects(backend, ['Harbour', 'Quay']);
    (await backend.nextCall())();
    await page.locator('.engine-row').filter({ hasText: 'Harbour' }).getByRole('button', { name: 'Project readiness' }).click();
    // The user types a search of another project while the list is read.
    const list = await backend.nextCall();
    const search = page.getByRole('textbox', { name: 'Search projects' });
    await search.focus();
    await page.keyboard.type('Qu');
    list();
    const projects = page.getByRole('region', { name: 'Projects' });
    await projects.getByRole('article', { name: 'Harbour' }).getByRole('region', { name: 'Project dependencies' }).waitFor();
    await projects.getByRole('article', { name: 'Quay' }).waitFor();
    check((await search.inputValue()) === 'Qu', `the field holds "${await search.inputValue()}"`);
    await checkInWindow(page, [['the search field', search]]);
    await checkFocused(page, search, 'once the requested panel shows');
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
