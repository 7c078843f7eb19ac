// Browser scenarios over the real back end about the controls themselves:
// a select keeps the keyboard's focus across the command it runs, though it
// is disabled meanwhile, and a project card's heading keeps its version badge
// on one line beside a long name.
import { join } from 'node:path';
import { artifacts, check, openView } from './browser.mjs';
import { writeBuilds, writeProject } from './disk.mjs';
import { holding, loadBackend } from './harness.mjs';

const real = () => loadBackend('real');
const longName = 'The Harbour Lights of the Northern Sea, Charted Twice Over by Lantern and Moon';

// Two registered builds (#1 and #2) and one project pinned to #2.
async function pinnedProject(backend) {
  const disk = join(backend.directory, 'disk');
  const builds = await writeBuilds(join(disk, 'zoq'), { Dev: ['zoqEditor.exe'], Shipping: ['zoqPlayer.exe'] });
  for (const bin of [builds.Dev, builds.Shipping]) check((await backend.call('engine_register', { path: bin })) === null, `${bin} not registered`);
  await writeProject(join(disk, 'projects', 'harbour'), '00000000-0000-4000-8000-000000000001', longName);
  check((await backend.call('project_import', { path: join(disk, 'projects', 'harbour') })) === null, 'project not imported');
  const [project] = await backend.call('project_list');
  check((await backend.call('project_pin', { id: project.id, installation: 2 })) === null, 'project not pinned');
  return project.id;
}

// Presses `key` on the focused `select`, whose command the back end holds:
// while it runs the select is disabled and Chromium moves the focus to the
// body; once the command has ended the select must have the focus again.
async function pressThroughCommand(page, backend, select, key) {
  const call = backend.nextCall();
  await page.keyboard.press(key);
  const release = await call;
  await select.and(page.locator(':disabled')).waitFor();
  await page.waitForFunction(() => document.activeElement === document.body);
  release();
  await select.and(page.locator(':enabled')).waitFor();
  const focused = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 60));
  check(await select.evaluate((node) => node === document.activeElement), `after ${key} the focus is on ${focused}`);
}

export const tests = {
  async 'ArrowDown on the focused Theme select chooses one theme after the other'({ openPage }) {
    const { page, backend, close } = await openPage(async () => holding(await real(), 'set_theme'));
    await openView(page, 'Settings');
    const select = page.getByRole('combobox', { name: 'Theme' });
    await select.and(page.locator(':enabled')).waitFor();
    await select.focus();
    for (const theme of ['light', 'dark']) {
      await pressThroughCommand(page, backend, select, 'ArrowDown');
      await page.waitForFunction((value) => document.documentElement.getAttribute('data-theme') === value, theme);
      check((await backend.call('get_settings')).theme === theme, `${theme} not stored`);
    }
    check((await page.evaluate(() => window.scrollY)) === 0, 'a key scrolled the page');
    await close();
  },

  async 'ArrowUp on the focused "Engine association" select pins one engine after the other'({ openPage }) {
    const { page, backend, close } = await openPage(async () => holding(await real(), 'project_pin'));
    const id = await pinnedProject(backend);
    await openView(page, 'Projects');
    const card = page.getByRole('region', { name: 'Projects' }).getByRole('article', { name: longName });
    const select = card.getByRole('combobox', { name: 'Engine association' });
    await select.and(page.locator(':enabled')).waitFor();
    check((await select.inputValue()) === '2', `the card shows ${await select.inputValue()}`);
    await select.focus();
    for (const [value, installation] of [['1', 1], ['', null]]) {
      await pressThroughCommand(page, backend, select, 'ArrowUp');
      const pinned = (await backend.call('project_list')).find((project) => project.id === id).installation_id;
      check(pinned === installation, `pinned to ${pinned}, not ${installation}`);
      check((await select.inputValue()) === value, `the card shows ${await select.inputValue()}, not "${value}"`);
    }
    await close();
  },

  async 'at 900x600 a long project name wraps beside its version badge, which stays on one line'({ openPage }) {
    const { page, backend, close } = await openPage(real);
    await pinnedProject(backend);
    await page.setViewportSize({ width: 900, height: 600 });
    await openView(page, 'Projects');
    const heading = page.getByRole('article', { name: longName }).locator('.section-heading');
    const badge = heading.getByText('ZOQ 1.2.3', { exact: true });
    await badge.waitFor();
    // Line boxes of an element's text, and the element's own box.
    const lines = (locator) =>
      locator.evaluate((node) => {
        const range = document.createRange();
        range.selectNodeContents(node);
        const rects = [...range.getClientRects()];
        const box = node.getBoundingClientRect();
        return { lines: new Set(rects.map((rect) => Math.round(rect.top))).size, text: range.getBoundingClientRect().width, width: box.width, right: box.right };
      });
    const name = await lines(heading.locator('strong'));
    check(name.lines > 1, `the name fits on ${name.lines} line: the window is too wide to test`);
    const shown = await lines(badge);
    const card = await heading.evaluate((node) => node.getBoundingClientRect().right);
    check(shown.lines === 1 && shown.width >= shown.text - 0.5 && shown.right <= card + 0.5,
      `the badge is ${shown.width} px wide on ${shown.lines} lines for ${shown.text} px of text, ending at ${shown.right} in a heading ending at ${card}`);
    await page.screenshot({ path: join(artifacts, 'real-project-card-900.png') });
    await close();
  },
};
