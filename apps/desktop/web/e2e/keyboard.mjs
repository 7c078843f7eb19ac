// What the keyboard and scrolling scenarios over the real back end share:
// what has the focus as a failure names it, whether a part is in the window,
// the builds, projects and managed engine they start from, and where a
// control stands against the pinned confirmation.
import { join } from 'node:path';
import { check, openView } from './browser.mjs';
import { createBackend } from './backends/real.mjs';
import { writeBuilds, writeProject } from './disk.mjs';

// What has the focus, as a failure names it.
export const focused = (page) =>
  page.evaluate(() => {
    const node = document.activeElement;
    if (node === null || node === document.body) return 'the body';
    const name = node.getAttribute('aria-label') ?? node.textContent.trim().slice(0, 60);
    return `${node.tagName.toLowerCase()} "${name}"`;
  });

// Once the page has drawn twice: what the last change of layout brought
// about (a follow-up scroll, its scroll event) has run.
export const drawn = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// Each of `parts` ([what, locator]) whole inside the window (give or take
// the part of a pixel a scroll offset rounds off), looked at once the page
// has drawn what the test waited for: a scroll that follows a change of
// layout runs before the frame that shows the change.
export async function checkInWindow(page, parts) {
  await drawn(page);
  const height = await page.evaluate(() => window.innerHeight);
  for (const [what, locator] of parts) {
    const { top, bottom } = await locator.evaluate((node) => node.getBoundingClientRect().toJSON());
    check(top > -1 && bottom < height + 1, `${what} at ${top.toFixed(1)} to ${bottom.toFixed(1)} px in a ${height} px window`);
  }
}

export async function checkFocused(page, locator, text) {
  const on = await locator.evaluate((node) => node === document.activeElement);
  check(on, `${text}: the focus is on ${await focused(page)}`);
}

// Two registered builds (#1 and #2) in the back end's disk folder.
export async function twoBuilds(backend) {
  const builds = await writeBuilds(join(backend.directory, 'disk', 'zoq'), { Dev: ['zoqEditor.exe'], Shipping: ['zoqPlayer.exe'] });
  for (const bin of [builds.Dev, builds.Shipping]) check((await backend.call('engine_register', { path: bin })) === null, `${bin} not registered`);
}

export async function importProjects(backend, names) {
  for (const [n, name] of names.entries()) {
    const folder = join(backend.directory, 'disk', 'projects', name);
    await writeProject(folder, `00000000-0000-4000-8000-${String(n + 1).padStart(12, '0')}`, name);
    check((await backend.call('project_import', { path: folder })) === null, `${name} not imported`);
  }
}

// Presses Enter on `control`, whose command the back end holds, and lets the
// command through.
export async function enterThroughCommand(page, backend, control) {
  await control.focus();
  const call = backend.nextCall();
  await page.keyboard.press('Enter');
  (await call)();
}

// Where each control is against the pinned confirmation: "under" when any
// part of it is, "clear" otherwise (or when it is the confirmation's own).
export const againstPinned = (control, pinned) =>
  control.evaluate((node, panel) => {
    if (panel.contains(node)) return 'clear';
    const box = node.getBoundingClientRect();
    const cover = panel.getBoundingClientRect();
    const overlaps = box.bottom > cover.top + 0.5 && box.top < cover.bottom - 0.5 && box.right > cover.left && box.left < cover.right;
    return overlaps ? 'under' : 'clear';
  }, pinned);

export const windows = { '1180x760': { width: 1180, height: 760 }, '900x600': { width: 900, height: 600 } };

// A real back end trusting the release server, which is its saved repository.
export async function releaseBackend(release) {
  const backend = await createBackend({ caFile: release.caFile });
  await backend.call('set_repository_preferences', { preferences: { source: release.source, trusted_root: release.trustedRoot, channel: 'stable' } });
  return backend;
}

// A managed engine (#1) installed from that repository through the Engine
// view, and chosen in the maintenance panel's managed engines.
export async function managedEngineChosen(page) {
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

// Asks the back end to download the release server's release later; resolves with the queued job.
export function enqueueRelease(backend, release) {
  return backend.call('download_enqueue', {
    request: { repository: release.url, https: true, trusted_root: release.trustedRoot, channel: 'stable', release: release.release, components: ['runtime'] },
    expectedSha256: release.sha256,
  });
}
