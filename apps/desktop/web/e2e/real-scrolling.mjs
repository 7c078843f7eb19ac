// Browser scenarios over the real back end about what the window shows after
// a click far down a long view: the document is the page's one scroller.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { artifacts, check } from './browser.mjs';
import { loadBackend } from './harness.mjs';

const real = () => loadBackend('real');
const projectCount = 12;

// A local build with an Editor and no Player, and enough projects to make
// the Projects view several windows long.
async function longProjectList(backend) {
  const disk = join(backend.directory, 'disk');
  const bin = join(disk, 'zoq', 'Output', 'Bin', 'Dev');
  await mkdir(join(disk, 'zoq', 'Data'), { recursive: true });
  await writeFile(join(disk, 'zoq', 'version.txt'), '1.2.3\n');
  await mkdir(bin, { recursive: true });
  await writeFile(join(bin, 'zoqEditor.exe'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  check((await backend.call('engine_register', { path: bin })) === null, 'build not registered');
  for (let n = 1; n <= projectCount; n += 1) {
    const name = `Project ${String(n).padStart(2, '0')}`;
    const project = join(disk, 'projects', name);
    await mkdir(project, { recursive: true });
    await writeFile(
      join(project, 'zoqProject'),
      `Project {\n  unsigned_int32 %FormatVersion{1}\n  string %ID{"00000000-0000-4000-8000-${String(n).padStart(12, '0')}"}\n` +
        `  unsigned_int32 %EngineVersion{1,2,3}\n  string %Name{"${name}"}\n}\n`,
    );
    check((await backend.call('project_import', { path: project })) === null, `${name} not imported`);
  }
}

// Where `locator`'s element is against the window: "inside", "above" or "below".
const placement = (locator) =>
  locator.evaluate((node) => {
    const { top, bottom } = node.getBoundingClientRect();
    return top < 0 ? 'above' : bottom > window.innerHeight ? 'below' : 'inside';
  });

async function openProjects(page) {
  await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Projects' }).click();
  await page.getByRole('region', { name: 'Projects' }).getByRole('article').nth(projectCount - 1).waitFor();
}

export const tests = {
  async 'a failed "Open Player" on a card far down shows its alert within the window'({ openPage }) {
    const { page, backend, close } = await openPage(real);
    await longProjectList(backend);
    await openProjects(page);
    const cards = page.getByRole('region', { name: 'Projects' }).getByRole('article');
    const last = cards.nth(projectCount - 1);
    await last.scrollIntoViewIfNeeded();
    check((await placement(page.getByRole('heading', { level: 1 }))) === 'above', 'the view is not long enough to test');
    await last.getByRole('button', { name: 'Open Player' }).click();
    const alert = page.getByRole('alert');
    await alert.waitFor();
    check((await placement(alert)) === 'inside', `the alert "${await alert.textContent()}" is ${await placement(alert)} the window`);
    await page.screenshot({ path: join(artifacts, 'real-feedback-in-view.png') });
    await close();
  },

  async 'a view opened from the sidebar shows its top, not where the last view was scrolled to'({ openPage }) {
    const { page, backend, close } = await openPage(real);
    await longProjectList(backend);
    await openProjects(page);
    await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Engine' }).click();
    await page.getByRole('heading', { level: 1, name: 'Engine' }).waitFor();
    await page.getByRole('region', { name: 'Maintenance' }).waitFor();
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    check((await placement(page.getByRole('heading', { level: 1 }))) === 'above', 'the Engine view is not long enough to test');
    await openProjects(page);
    const heading = page.getByRole('heading', { level: 1, name: 'Projects' });
    check((await placement(heading)) === 'inside', `the heading is ${await placement(heading)} the window`);
    await close();
  },
};
