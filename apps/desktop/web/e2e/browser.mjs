// What both browser runs share: the built page served on 127.0.0.1, Debian's
// Chromium, a page connected to a back end, the theme helpers and the runner
// that prints "N passed, N failed" and sets the exit status.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { connect } from './harness.mjs';
import { serve } from './server.mjs';

const web = new URL('..', import.meta.url).pathname;
export const artifacts = join(web, '..', '..', '..', 'test-artifacts', 'web');

export function check(condition, text) {
  if (!condition) throw new Error(text);
}

export const background = (page) => page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
export const dark = 'rgb(18, 20, 24)';
export const light = 'rgb(241, 243, 246)';

// Opens `view` from the sidebar, as a user does, once its heading is drawn.
export async function openView(page, view) {
  await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: view }).click();
  await page.getByRole('heading', { level: 1, name: view }).waitFor();
}

export async function chooseTheme(page, value) {
  await page.getByRole('combobox', { name: 'Theme' }).selectOption(value);
  await page.waitForFunction((v) => document.documentElement.getAttribute('data-theme') === v, value);
}

// A details list lays out rows: each of `terms` stands at the list's left
// edge in a column 105 to 150 wide, and its value beside it on the same line
// after the 12 px gap.
export async function checkDetailsRows(list, terms) {
  const box = (locator) => locator.evaluate((node) => {
    const { x, y } = node.getBoundingClientRect();
    return { x, y, text: node.textContent };
  });
  const left = (await box(list)).x;
  for (const term of terms) {
    const dt = list.locator('dt').filter({ hasText: term });
    const [name, value] = [await box(dt), await box(dt.locator('xpath=following-sibling::dd[1]'))];
    const column = value.x - left - 12;
    check(Math.abs(name.x - left) < 0.5 && Math.abs(value.y - name.y) < 0.5 && column >= 105 && column <= 150,
      `"${name.text}" at (${name.x}, ${name.y}) and "${value.text}" at (${value.x}, ${value.y}) in a list at x=${left}`);
  }
}

// Runs `tests` ({name: async (session) => ...}) one after another, each with
// a fresh browser context; exits the process with the outcome.
// Settings: an HTTPS repository with its provisioned root, sent to be
// verified and saved as a user does it; resolves with the repository panel.
export async function submitRepositoryInSettings(page, url, trustedRoot) {
  await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Settings' }).click();
  const settings = page.getByRole('region', { name: 'Distribution repository' });
  await settings.getByRole('combobox', { name: 'Source' }).selectOption('https');
  await settings.getByRole('textbox', { name: 'Repository' }).fill(url);
  await settings.getByRole('textbox', { name: 'Provisioned trust root' }).fill(trustedRoot);
  await settings.getByRole('checkbox', { name: 'I independently obtained this trust root and verified its publisher.' }).check();
  await settings.getByRole('button', { name: 'Verify and save' }).click();
  return settings;
}

// The same, resolving once the repository is verified and saved.
export async function saveRepositoryInSettings(page, url, trustedRoot) {
  const settings = await submitRepositoryInSettings(page, url, trustedRoot);
  await settings.getByRole('status').filter({ hasText: 'Repository verified and saved.' }).waitFor();
}

// In the page: where the page took the focus from, when it left it on the
// body after the focused control was removed, disabled or hidden with
// nothing else pressed since; `__zoqFocusTaken` hears of a key that reached
// the body then.
function watchFocus() {
  let last = null;
  let pressed = false;
  const usable = (node) =>
    node.isConnected && !node.matches(':disabled') && node.closest('[hidden], [inert]') === null && node.checkVisibility();
  const takenFrom = () => {
    const active = document.activeElement;
    if (last === null || pressed || (active !== null && active !== document.body) || usable(last)) return null;
    const name = last.getAttribute('aria-label') ?? last.textContent.trim().slice(0, 60);
    const how = !last.isConnected ? 'removed' : last.matches(':disabled') ? 'disabled' : 'hidden';
    return `${last.tagName.toLowerCase()} "${name}" (${how})`;
  };
  document.addEventListener('focusin', (event) => {
    last = event.target;
    pressed = false;
  }, true);
  document.addEventListener('pointerdown', (event) => {
    if (last === null || !last.contains(event.target)) pressed = true;
  }, true);
  window.addEventListener('keydown', (event) => {
    const from = takenFrom();
    if (from !== null) window.__zoqFocusTaken(`the key "${event.key}" reached the body: the page took the focus from ${from}`);
  }, true);
  window.__zoqFocusTakenFrom = takenFrom;
}

export async function run(tests) {
  await mkdir(artifacts, { recursive: true });
  // The test command serves the page its build already made (ZOQ_WEB_DIST).
  const server = await serve(process.env.ZOQ_WEB_DIST ?? join(web, 'dist'));
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });

  // The scenario running: a call its back end leaves unanswered ends it at
  // once, and the pages and back ends it opened are closed.
  let scenario = null;

  // A page on a new back end (`createBackend`), waiting for the sidebar.
  // `close` ends both and fails on any page error or console error, or when
  // the page has left the focus on the body after taking it away.
  async function openPage(createBackend, { colorScheme = 'no-preference' } = {}) {
    const owner = scenario;
    const context = await browser.newContext({ viewport: { width: 1180, height: 760 }, colorScheme });
    context.setDefaultTimeout(10_000);
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console: ${message.text()}`);
    });
    // A key that reaches the body because the page took the focus away ends the scenario at once.
    await page.exposeBinding('__zoqFocusTaken', (_, text) => {
      problems.push(text);
      owner?.abort(new Error(text));
    });
    await page.addInitScript(watchFocus);
    const backend = await createBackend();
    owner?.opened.push({ context, backend });
    const link = await connect(page, backend, (failure) => owner?.abort(failure));
    await page.goto(server.url, { waitUntil: 'load' });
    await page.getByRole('navigation', { name: 'Workspace' }).waitFor();
    const close = async () => {
      const taken = await page.evaluate(() => window.__zoqFocusTakenFrom?.() ?? null).catch(() => null);
      if (taken !== null) problems.push(`at the end the focus is on the body: the page took it from ${taken}`);
      await context.close();
      await backend.close();
      check(problems.length === 0, problems.join('\n'));
    };
    return { page, backend, link, close };
  }

  let passed = 0;
  let failed = 0;
  for (const [name, test] of Object.entries(tests)) {
    let abort;
    const aborted = new Promise((_, reject) => {
      abort = reject;
    });
    aborted.catch(() => {});
    scenario = { opened: [], abort };
    const running = test({ openPage });
    try {
      await Promise.race([running, aborted]);
      passed += 1;
      console.log(`ok   ${name}`);
    } catch (failure) {
      failed += 1;
      console.log(`FAIL ${name}\n     ${String(failure?.stack ?? failure).split('\n').join('\n     ')}`);
      // An ended scenario may still be awaiting its page: closing ends that too.
      running.catch(() => {});
      for (const { context, backend } of scenario.opened) {
        await context.close().catch(() => {});
        await backend.close().catch(() => {});
      }
    }
  }
  scenario = null;
  await browser.close();
  await server.close();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}
