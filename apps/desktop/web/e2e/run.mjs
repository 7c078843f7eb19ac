// The built page in Debian's Chromium: sidebar, themes with a screenshot each,
// and an activation request from the back end's inbox. Prints
// "N passed, N failed" and exits non-zero on any failure.
import { join } from 'node:path';
import { artifacts, background, check, chooseTheme, dark, light, run } from './browser.mjs';
import { loadBackend } from './harness.mjs';

const tests = {
  async 'sidebar, header and Home are drawn from the back end'({ openPage }) {
    const { page, close } = await openPage(loadBackend);
    const nav = page.getByRole('navigation', { name: 'Workspace' });
    const names = await nav.getByRole('button').allTextContents();
    check(names.join(',') === 'Home,Projects,Engine,Plugins,Samples,Downloads,Settings', `navigation: ${names}`);
    check((await nav.getByRole('button', { name: 'Home' }).getAttribute('aria-current')) === 'page', 'Home not current');
    await page.getByText('v0.1.0').waitFor();
    await page.getByText('Harbour Lights').waitFor();
    await page.getByText('ZOQ 2.4.1 · Default').waitFor();
    const width = await page.locator('.sidebar').evaluate((node) => node.getBoundingClientRect().width);
    check(width === 208, `sidebar width ${width}`);
    await nav.getByRole('button', { name: 'Downloads' }).click();
    check((await page.getByRole('heading', { level: 1 }).textContent()) === 'Downloads', 'Downloads not shown');
    await close();
  },

  async 'themes switch without reloading, with a screenshot each'({ openPage }) {
    // Chromium answers "light" to prefers-color-scheme when nothing is set, so the
    // desktop's "no preference" (which the shell turns into prefer-dark) is emulated as dark.
    const { page, close } = await openPage(loadBackend, { colorScheme: 'dark' });
    await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Settings' }).click();
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'system');
    check((await background(page)) === dark, 'system under a dark preference is not dark');
    await page.getByText('/home/user/.local/share/zoq-launcher/launcher.db').waitFor();
    await page.screenshot({ path: join(artifacts, 'theme-system-dark.png'), fullPage: true });
    await chooseTheme(page, 'light');
    check((await background(page)) === light, 'light theme not applied');
    await page.screenshot({ path: join(artifacts, 'theme-light.png'), fullPage: true });
    await chooseTheme(page, 'dark');
    check((await background(page)) === dark, 'dark theme not applied');
    await page.screenshot({ path: join(artifacts, 'theme-dark.png'), fullPage: true });
    await chooseTheme(page, 'system');
    await page.emulateMedia({ colorScheme: 'light' });
    check((await background(page)) === light, 'system under a light preference is not light');
    await page.screenshot({ path: join(artifacts, 'theme-system-light.png'), fullPage: true });
    check((await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)) === 'light', 'color-scheme not light');
    await close();
  },

  async 'a queued activation request is shown and followed only after the choice'({ openPage }) {
    const { page, backend, close } = await openPage(loadBackend);
    const id = await backend.queueActivation({ kind: 'workspace', page: 'Downloads' });
    const prompt = page.getByRole('region', { name: 'External activation' });
    await prompt.waitFor({ timeout: 3000 });
    await prompt.getByText('Workspace navigation request').waitFor();
    await page.waitForTimeout(1200);
    check((await page.getByRole('heading', { level: 1 }).textContent()) === 'Home', 'navigated before the choice');
    await page.screenshot({ path: join(artifacts, 'activation-request.png'), fullPage: true });
    await prompt.getByRole('button', { name: 'Open workspace' }).click();
    await page.getByRole('heading', { level: 1, name: 'Downloads' }).waitFor();
    await prompt.waitFor({ state: 'detached' });
    const acknowledged = await backend.acknowledgedIds();
    check(acknowledged.join(',') === String(id), `acknowledged ${acknowledged}`);
    await close();
  },

  async 'outside text is shown literally and runs no script'({ openPage }) {
    const { page, backend, close } = await openPage(loadBackend);
    const hostile = '/tmp/"\\</script><img src=x onerror="window.__pwned=1">\u2028/zoqProject';
    await backend.queueActivation({ kind: 'project', path: hostile });
    const prompt = page.getByRole('region', { name: 'External activation' });
    await prompt.waitFor({ timeout: 3000 });
    const shown = await prompt.locator('.path-value').textContent();
    check(shown === hostile, `shown as ${JSON.stringify(shown)}`);
    check((await page.locator('img').count()) === 0, 'an img element was made');
    check((await page.evaluate(() => window.__pwned)) === undefined, 'script ran');
    await prompt.getByRole('button', { name: 'Dismiss' }).click();
    await prompt.waitFor({ state: 'detached' });
    check((await page.getByRole('heading', { level: 1 }).textContent()) === 'Home', 'dismiss navigated');
    await close();
  },

  async 'a misspelt command fails with the plain text through the transport'({ openPage }) {
    const { page, close } = await openPage(loadBackend);
    const failure = await page.evaluate(() => window.__ZOQ_IPC__.invoke('engine_lst', {}).catch((e) => e));
    check(failure === 'Command engine_lst not found', `failure ${JSON.stringify(failure)}`);
    await close();
  },
};

await run(tests);
