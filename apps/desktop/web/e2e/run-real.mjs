// The built page in Debian's Chromium over the real back end: the dispatcher,
// the 68-command table, the database and the activation inbox of the desktop
// program, behind the loopback test bridge (backends/real.mjs). Sidebar,
// themes through the settings row with a screenshot each, activation requests
// forwarded as a second launch forwards them, and the engine and project
// registries driven through the Engine and Projects views over files on disk,
// and a registered project opened in a fake Editor that the process list shows.
// Scenarios of other areas live in e2e/real-*.mjs, each exporting `tests`,
// and run here after these. Needs ZOQ_E2E_BACKEND_BIN (and, for scenarios
// over a signed repository, ZOQ_E2E_RELEASE_SERVER_BIN and ZOQ_E2E_PACKAGE_SERVER_BIN;
// for the package store's, ZOQ_E2E_STORE_SEED_BIN).
import { mkdir, readdir, readFile, rename, rm, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { artifacts, background, check, checkDetailsRows, chooseTheme, dark, light, run } from './browser.mjs';
import { exportFreshReport, loadBackend } from './harness.mjs';

const real = () => loadBackend('real');
const heading = async (page) => page.getByRole('heading', { level: 1 }).textContent();
const prompt = (page) => page.getByRole('region', { name: 'External activation' });
const invoke = (page, cmd, args) =>
  page.evaluate(([c, a]) => window.__ZOQ_IPC__.invoke(c, a).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value })), [cmd, args]);

// Polls the back end until `condition` holds (the page's action runs on its own).
async function until(condition, text) {
  for (let i = 0; i < 100; i += 1) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(text);
}

async function toSettings(page) {
  await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
}

async function storedTheme(backend) {
  return (await backend.call('get_settings')).theme;
}

const tests = {
  async 'the sidebar of seven views and the start-up snapshot come from the real back end'({ openPage }) {
    const { page, backend, close } = await openPage(real);
    const nav = page.getByRole('navigation', { name: 'Workspace' });
    const names = await nav.getByRole('button').allTextContents();
    check(names.join(',') === 'Home,Projects,Engine,Plugins,Samples,Downloads,Settings', `navigation: ${names}`);
    check((await nav.getByRole('button', { name: 'Home' }).getAttribute('aria-current')) === 'page', 'Home not current');
    await page.getByText('v0.1.0').waitFor();
    for (const name of names) {
      await nav.getByRole('button', { name }).click();
      check((await heading(page)) === name, `${name} not shown`);
      check((await nav.getByRole('button', { name }).getAttribute('aria-current')) === 'page', `${name} not current`);
    }
    // The database the bridge opened in its own directory, as the page lists it.
    await page.getByText(join(backend.directory, 'data', 'zoq-launcher', 'launcher.sqlite3'), { exact: true }).waitFor();
    await close();
  },

  async 'themes switch through the settings row, with a screenshot each'({ openPage }) {
    // Chromium answers "light" to prefers-color-scheme when nothing is set, so the
    // desktop's "no preference" (which the shell turns into prefer-dark) is emulated as dark.
    const { page, backend, close } = await openPage(real, { colorScheme: 'dark' });
    await toSettings(page);
    await page.getByRole('combobox', { name: 'Theme' }).and(page.locator(':enabled')).waitFor();
    check((await page.evaluate(() => document.documentElement.getAttribute('data-theme'))) === 'system', 'fresh theme not system');
    check((await background(page)) === dark, 'system under a dark preference is not dark');
    await page.screenshot({ path: join(artifacts, 'real-theme-system-dark.png'), fullPage: true });

    await chooseTheme(page, 'light');
    check((await background(page)) === light, 'light theme not applied');
    check((await storedTheme(backend)) === 'light', 'light not stored');
    await page.screenshot({ path: join(artifacts, 'real-theme-light.png'), fullPage: true });

    await chooseTheme(page, 'dark');
    check((await background(page)) === dark, 'dark theme not applied');
    check((await storedTheme(backend)) === 'dark', 'dark not stored');
    await page.screenshot({ path: join(artifacts, 'real-theme-dark.png'), fullPage: true });

    // A reload starts the page afresh; the theme comes back from the database.
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');

    // The argument reader refuses another letter case before the database is touched.
    const refused = await invoke(page, 'set_theme', { theme: 'Light' });
    check(!refused.ok && typeof refused.value === 'string', `set_theme Light: ${JSON.stringify(refused)}`);
    check(refused.value.startsWith('invalid args `theme` for command `set_theme`: '), `refusal ${refused.value}`);
    check((await storedTheme(backend)) === 'dark', 'a refused theme changed the stored one');

    await toSettings(page);
    await chooseTheme(page, 'system');
    await page.emulateMedia({ colorScheme: 'light' });
    check((await background(page)) === light, 'system under a light preference is not light');
    check((await storedTheme(backend)) === 'system', 'system not stored');
    await page.screenshot({ path: join(artifacts, 'real-theme-system-light.png'), fullPage: true });
    await close();
  },

  async 'a second launch queues a request in the real inbox; it is followed only after the choice'({ openPage }) {
    const { page, backend, close } = await openPage(real);
    await backend.secondLaunch(['zoq-launcher', 'zoq://downloads'], '/home/user');
    await prompt(page).getByText('Workspace navigation request').waitFor();
    check((await prompt(page).locator('.path-value').textContent()) === 'Downloads', 'destination not shown');
    const queued = await backend.call('activation_next');
    check(queued?.destination?.kind === 'workspace' && queued.destination.page === 'Downloads', `inbox ${JSON.stringify(queued)}`);
    // Two polls later the page still waits for the user.
    await page.waitForTimeout(2200);
    check((await heading(page)) === 'Home', 'navigated before the choice');
    await page.screenshot({ path: join(artifacts, 'real-activation-request.png'), fullPage: true });
    await prompt(page).getByRole('button', { name: 'Open workspace' }).click();
    await page.getByRole('heading', { level: 1, name: 'Downloads' }).waitFor();
    await prompt(page).waitFor({ state: 'detached' });
    check((await backend.call('activation_next')) === null, 'the inbox still holds the request');
    check((await backend.call('activation_acknowledge', { id: queued.id })) === false, 'acknowledged twice');
    await close();
  },

  async 'outside text of a forwarded project path is shown as text'({ openPage }) {
    const { page, backend, close } = await openPage(real);
    const name = '<b>x</b><img src=x onerror="window.__pwned=1">';
    await backend.secondLaunch(['zoq-launcher', '--project', name], '/tmp/e2e');
    await prompt(page).getByText('Project open request').waitFor();
    const shown = await prompt(page).locator('.path-value').textContent();
    check(shown === `/tmp/e2e/${name}/zoqProject`, `shown as ${JSON.stringify(shown)}`);
    check((await page.locator('main b, main img').count()) === 0, 'markup of the path became elements');
    check((await page.evaluate(() => window.__pwned)) === undefined, 'script ran');
    await prompt(page).getByRole('button', { name: 'Dismiss' }).click();
    await prompt(page).waitFor({ state: 'detached' });
    check((await heading(page)) === 'Home', 'dismiss navigated');
    check((await backend.call('activation_next')) === null, 'the inbox still holds the request');
    await close();
  },

  async 'the real transport answers unknown names and bad arguments in the shell plain text'({ openPage }) {
    const { page, close } = await openPage(real);
    const unknown = await invoke(page, 'engine_lst', {});
    check(!unknown.ok && unknown.value === 'Command engine_lst not found', `engine_lst: ${JSON.stringify(unknown)}`);
    const bad = await invoke(page, 'activation_acknowledge', { id: '1' });
    check(!bad.ok && typeof bad.value === 'string' && bad.value.startsWith('invalid args `id` for command `activation_acknowledge`: '),
      `activation_acknowledge: ${JSON.stringify(bad)}`);
    await close();
  },
  async 'a local build is registered and made default; a project is imported, favourited, relocated and forgotten'({ openPage }) {
    const { page, backend, close } = await openPage(real);
    const nav = page.getByRole('navigation', { name: 'Workspace' });
    const disk = join(backend.directory, 'disk');
    const sdk = join(disk, 'zoq');
    await mkdir(join(sdk, 'Data'), { recursive: true });
    await writeFile(join(sdk, 'version.txt'), '1.2.3\n');
    for (const [configuration, tools] of [['Dev', ['zoqEditor.exe', 'zoqPlayer.exe']], ['Shipping', ['zoqPlayer.exe', 'zoqFileserve.exe']]]) {
      const bin = join(sdk, 'Output', 'Bin', configuration);
      await mkdir(bin, { recursive: true });
      for (const tool of tools) await writeFile(join(bin, tool), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    }

    await nav.getByRole('button', { name: 'Engine' }).click();
    const registered = page.getByRole('region', { name: 'Registered engines' });
    await registered.getByText('No installations registered. Discover a build in Engine first.').waitFor();
    await page.getByRole('textbox', { name: 'Engine directory' }).fill(sdk);
    await page.getByRole('button', { name: 'Discover', exact: true }).click();
    const discovered = page.getByRole('region', { name: 'Discover local installations' });
    const devRow = discovered.locator('.engine-row').filter({ hasText: 'Dev' });
    await devRow.getByRole('button', { name: 'Register' }).click();
    await registered.getByText('Dev #1 · Default').waitFor();
    await devRow.getByRole('button', { name: 'Registered' }).waitFor();
    check(await devRow.getByRole('button', { name: 'Registered' }).isDisabled(), 'a registered build can be registered again');
    await discovered.locator('.engine-row').filter({ hasText: 'Shipping' }).getByRole('button', { name: 'Register' }).click();
    const shipping = registered.getByRole('article', { name: 'Engine #2' });
    await shipping.getByText('Shipping #2', { exact: true }).waitFor();
    await shipping.getByText('Source version: 1.2.3 (not binary-verified)').waitFor();
    const launches = await shipping.getByRole('button', { name: /^Launch / }).allTextContents();
    check(launches.join(',') === 'Launch Player,Launch FileServe', `tools of the build: ${launches}`);
    check((await shipping.getByText('External').count()) === 1, 'a local build is not marked External');
    await shipping.getByRole('button', { name: 'Set default' }).click();
    await shipping.getByText('Shipping #2 · Default').waitFor();
    check(await shipping.getByRole('button', { name: 'Set default' }).isDisabled(), 'the default can be chosen again');
    const engines = await backend.call('engine_list');
    check(engines.map((e) => `${e.id}:${e.is_default}`).join(',') === '1:false,2:true', `registry ${JSON.stringify(engines)}`);
    check(engines[1].build.tools.join(',') === 'player,fileserve', `tools ${JSON.stringify(engines[1].build)}`);
    await page.screenshot({ path: join(artifacts, 'real-engine-view.png'), fullPage: true });

    // A project on disk, imported through its directory.
    const id = '11111111-1111-4111-8111-111111111111';
    const project = join(disk, 'projects', 'Alpha');
    await mkdir(project, { recursive: true });
    await writeFile(
      join(project, 'zoqProject'),
      `Project {\n  unsigned_int32 %FormatVersion{1}\n  string %ID{"${id}"}\n  unsigned_int32 %EngineVersion{1,2,3}\n` +
        '  string %Name{"Alpha"}\n  string %Description{"A test project"}\n}\n',
    );
    await nav.getByRole('button', { name: 'Projects' }).click();
    const list = page.getByRole('region', { name: 'Projects' });
    await list.getByText('No matching registered projects.').waitFor();
    const pathField = page.getByRole('textbox', { name: 'Project path' });
    await pathField.fill(project);
    await page.getByRole('region', { name: 'Import or discover projects' }).getByRole('button', { name: 'Import' }).click();
    const card = list.getByRole('article', { name: 'Alpha' });
    await card.getByText('A test project').waitFor();
    await card.getByText('ZOQ 1.2.3').waitFor();
    await card.getByRole('button', { name: 'Favorite' }).click();
    await card.getByText('Alpha · Favorite').waitFor();
    await card.getByRole('combobox', { name: 'Engine association' }).selectOption('2');
    await until(async () => (await backend.call('project_list'))[0].installation_id === 2, 'association not stored');
    await page.screenshot({ path: join(artifacts, 'real-projects-view.png'), fullPage: true });

    // Moved on disk: the card shows why, and relocation follows it.
    const moved = join(disk, 'moved', 'Alpha');
    await mkdir(join(disk, 'moved'), { recursive: true });
    await rename(project, moved);
    await list.getByRole('button', { name: 'Refresh' }).click();
    await card.getByRole('status').filter({ hasText: 'No such file or directory (os error 2)' }).waitFor();
    await pathField.fill(moved);
    await card.getByRole('button', { name: 'Relocate to entered path' }).click();
    await card.getByText(join(moved, 'zoqProject'), { exact: true }).waitFor();
    check((await card.getByRole('button', { name: 'Relocate to entered path' }).count()) === 0, 'relocated project still offers relocation');
    const stored = (await backend.call('project_list'))[0];
    check(stored.favorite === true && stored.installation_id === 2, `relocation lost the row's marks: ${JSON.stringify(stored)}`);

    // A refusal shows as the view's error with its guidance.
    await pathField.fill(join(disk, 'nowhere'));
    await page.getByRole('region', { name: 'Import or discover projects' }).getByRole('button', { name: 'Import' }).click();
    await page.getByRole('alert').filter({ hasText: '[not_found] No such file or directory (os error 2)' }).waitFor();

    await card.getByRole('button', { name: 'Remove from list' }).click();
    await list.getByText('No matching registered projects.').waitFor();
    check((await backend.call('project_list')).length === 0, 'forgotten project still registered');
    await stat(join(moved, 'zoqProject'));
    await close();
  },
  async 'Settings shows the disabled self-update and exports a support report into the picked folder'({ openPage }) {
    const { page, backend, close } = await openPage(real);
    await toSettings(page);
    const updates = page.getByRole('region', { name: 'Launcher updates' });
    await updates.getByText('No publisher update endpoint and key were provisioned in this build.').waitFor();
    await updates.getByText('Installed version: 0.1.0').waitFor();
    check((await updates.getByRole('button').count()) === 0, 'a build without a publisher offers update actions');

    const support = page.getByRole('region', { name: 'Diagnostics and support' });
    check(await support.getByRole('button', { name: 'Export fresh report' }).isDisabled(), 'export offered before a report');
    await support.getByRole('button', { name: 'Collect diagnostics' }).click();
    await support.getByText('linux / x86_64').waitFor();
    await checkDetailsRows(support.locator('dl.details'), ['Launcher', 'Platform']);
    const { saved, folder } = await exportFreshReport(support, backend);
    const [, bytes, path] = (await saved.textContent()).match(/^Saved (\d+) bytes to (.+)$/);
    check(path.startsWith(`${folder}/zoq-launcher-support-`) && path.endsWith('.json'), `saved to ${path}`);
    check((await stat(path)).size === Number(bytes), 'bytes differ from the file size');
    const written = JSON.parse(await readFile(path, 'utf8'));
    check(written.registry.status === 'available' && written.cache.status === 'available', 'sections unavailable');
    check(!JSON.stringify(written).includes(backend.directory), 'the report names a path');
    await page.screenshot({ path: join(artifacts, 'support-export.png'), fullPage: true });

    // A cancelled dialog writes nothing and shows no saved line.
    await backend.dialogAnswer(null);
    await support.getByRole('button', { name: 'Export fresh report' }).click();
    await support.getByRole('button', { name: 'Export fresh report' }).and(page.locator(':enabled')).waitFor();
    check((await support.getByText(/^Saved /).count()) === 0, 'a cancel shows a saved line');
    await close();
  },
  async 'a registered project opens in a fake Editor, which the Engine view lists until it ends'({ openPage }) {
    const { page, backend, close } = await openPage(real);
    const nav = page.getByRole('navigation', { name: 'Workspace' });
    const disk = join(backend.directory, 'disk');
    const bin = join(disk, 'zoq', 'Output', 'Bin', 'Dev');
    await mkdir(join(disk, 'zoq', 'Data'), { recursive: true });
    await writeFile(join(disk, 'zoq', 'version.txt'), '1.2.3\n');
    await mkdir(bin, { recursive: true });
    const hold = join(bin, 'hold');
    const seen = join(disk, 'editor-arguments');
    // The Editor records its arguments, then runs while `hold` exists.
    const editor = `#!/bin/sh\nprintf '%s\\n' "$@" > '${seen}'\nwhile [ -e '${hold}' ]; do sleep 0.05; done\nexit 0\n`;
    await writeFile(join(bin, 'zoqEditor.exe'), editor, { mode: 0o755 });
    await writeFile(hold, '');
    check((await backend.call('engine_register', { path: bin })) === null, 'build not registered');

    const id = '22222222-2222-4222-8222-222222222222';
    const project = join(disk, 'projects', 'Beta');
    await mkdir(project, { recursive: true });
    await writeFile(
      join(project, 'zoqProject'),
      `Project {\n  unsigned_int32 %FormatVersion{1}\n  string %ID{"${id}"}\n  unsigned_int32 %EngineVersion{1,2,3}\n` +
        '  string %Name{"Beta"}\n}\n',
    );
    check((await backend.call('project_import', { path: project })) === null, 'project not imported');

    await nav.getByRole('button', { name: 'Projects' }).click();
    const card = page.getByRole('region', { name: 'Projects' }).getByRole('article', { name: 'Beta' });
    await card.getByRole('button', { name: 'Open Editor' }).click();
    await page.getByText('Process started. See Engine for session status.').waitFor();
    await until(async () => {
      try {
        return (await readFile(seen, 'utf8')) === `-project\n${join(project, 'zoqProject')}\n`;
      } catch {
        return false;
      }
    }, 'the Editor did not get the project');
    const listed = (await backend.call('project_list'))[0];
    check(typeof listed.last_launched === 'number', `launch not stamped: ${JSON.stringify(listed)}`);

    await nav.getByRole('button', { name: 'Engine' }).click();
    const sessions = page.getByRole('region', { name: 'Processes started in this Launcher session' });
    await sessions.getByText(/^Editor · running · PID \d+$/).waitFor();
    await page.screenshot({ path: join(artifacts, 'real-project-open-running.png'), fullPage: true });
    await rm(hold);
    await sessions.getByText(/^Editor · exited · PID \d+$/).waitFor({ timeout: 10000 });
    await sessions.getByText('Exit code: 0').waitFor();
    const processes = await backend.call('engine_processes');
    check(processes.length === 1 && processes[0].tool === 'editor' && processes[0].installation_id === 1, `table ${JSON.stringify(processes)}`);
    await close();
  },
};

for (const file of (await readdir(new URL('.', import.meta.url))).filter((name) => /^real-.*\.mjs$/.test(name)).sort()) {
  Object.assign(tests, (await import(new URL(`./${file}`, import.meta.url))).tests);
}
await run(tests);
