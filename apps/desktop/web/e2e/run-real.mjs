// The built page in Debian's Chromium over the real back end: the dispatcher,
// the 68-command table, the database and the activation inbox of the desktop
// program, behind the loopback test bridge (backends/real.mjs). Sidebar,
// themes through the settings row with a screenshot each, activation requests
// forwarded as a second launch forwards them. Needs ZOQ_E2E_BACKEND_BIN.
import { join } from 'node:path';
import { artifacts, background, check, chooseTheme, dark, light, run } from './browser.mjs';
import { loadBackend } from './harness.mjs';

const real = () => loadBackend('real');
const heading = async (page) => page.getByRole('heading', { level: 1 }).textContent();
const prompt = (page) => page.getByRole('region', { name: 'External activation' });
const invoke = (page, cmd, args) =>
  page.evaluate(([c, a]) => window.__ZOQ_IPC__.invoke(c, a).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value })), [cmd, args]);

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
};

await run(tests);
