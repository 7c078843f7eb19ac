// A keyboard walk through every view over the real back end: each control is
// reached by Tab and Shift+Tab alone and pressed with its key, and once the
// action has ended the focus must be somewhere a keyboard user can go on
// from: inside the view, in the window, clear of the pinned confirmation and
// not on a control that removes something at once, which the next Enter
// would press.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { check } from './browser.mjs';
import { loadBackend } from './harness.mjs';
import { againstPinned, drawn, enqueueRelease, focused, importProjects, managedEngineChosen, releaseBackend, twoBuilds, windows } from './keyboard.mjs';
import { serving } from './serving.mjs';

const enabled = (page, locator) => locator.and(page.locator(':enabled'));
const main = (page) => page.getByRole('main');
const nav = (page) => page.getByRole('navigation', { name: 'Workspace' });
const region = (page, name) => page.getByRole('region', { name });
const button = (within, name) => within.getByRole('button', { name, exact: true });
const projectCard = (page, name) => region(page, 'Projects').getByRole('article', { name });
const engineCard = (page, name) => region(page, 'Registered engines').getByRole('article', { name });
const queue = (page) => region(page, 'Persistent download queue');
const job = (page, id) => queue(page).getByRole('article', { name: `Download job ${id}` });
const gone = (locator) => locator.waitFor({ state: 'detached' });

// The back end with its answers counted by command, so that the walk can
// wait for the command a key press sent where nothing on the page tells that
// it ended (a Refresh).
function counting(backend) {
  const answers = new Map();
  let waiting = [];
  const count = (cmd) => answers.get(cmd) ?? 0;
  return {
    ...backend,
    async handle(cmd, args) {
      const answer = await backend.handle(cmd, args);
      answers.set(cmd, count(cmd) + 1);
      waiting = waiting.filter((waiter) => !waiter());
      return answer;
    },
    answers: count,
    // Once `cmd` has more than `after` answers; a key press that sent
    // nothing fails here, by name, rather than on a later locator.
    answered: (cmd, after, text) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${text}: no answer to ${cmd}`)), 60_000);
        const waiter = () => {
          if (count(cmd) <= after) return false;
          clearTimeout(timer);
          resolve();
          return true;
        };
        if (!waiter()) waiting.push(waiter);
      }),
  };
}

// Where each walk starts from: a real back end seeded through its own commands.
const setUps = {
  'local builds and projects': async (openPage, walkFrom) => {
    const session = await openPage(async () => counting(await loadBackend('real')));
    await twoBuilds(session.backend);
    await importProjects(session.backend, ['Alpha', 'Beta', 'Gamma']);
    await walkFrom(session, {});
  },
  'a signed release repository': (openPage, walkFrom) =>
    serving('release', async (release) => {
      const session = await openPage(async () => counting(await releaseBackend(release)));
      // Two queued downloads: the first is cancelled, the second run.
      const [cancelled, run] = [(await enqueueRelease(session.backend, release)).id, (await enqueueRelease(session.backend, release)).id];
      await walkFrom(session, { release, jobs: { cancelled, run } });
    }),
};

// The walks from each set-up, in order. A row: the view (opened from the
// sidebar by keyboard when another shows), the control, the key pressed on
// it, the command that key sends if any, what shows that the action has
// ended (locators shown, or promises), a set-up step if any. `destructive`:
// the control removes or cancels at once, so the page is to mark it.
const table = {
  'local builds and projects': [
    {
      view: 'Home',
      action: 'Home "Manage projects"',
      control: (page) => button(main(page), 'Manage projects'),
      key: 'Enter',
      ended: (page) => page.getByRole('heading', { level: 1, name: 'Projects' }),
    },
    {
      view: 'Projects',
      // The last card: a favourite is listed first, so the card moves to the top.
      action: '"Favorite" on the last project card',
      control: (page) => button(projectCard(page, 'Gamma'), 'Favorite'),
      setUp: async ({ page }) => {
        await region(page, 'Projects').getByRole('article').nth(2).waitFor();
        const last = await region(page, 'Projects').getByRole('article').last().getAttribute('aria-label');
        check(last === 'Gamma', `the last project card is "${last}"`);
      },
      key: 'Space',
      command: 'project_favorite',
      ended: (page) => enabled(page, button(projectCard(page, 'Gamma'), 'Unfavorite')),
    },
    {
      view: 'Projects',
      action: '"Remove from list" on the last of three project cards',
      control: (page) => button(projectCard(page, 'Beta'), 'Remove from list'),
      setUp: async ({ page }) => {
        const last = await region(page, 'Projects').getByRole('article').last().getAttribute('aria-label');
        check(last === 'Beta', `the last project card is "${last}"`);
      },
      key: 'Enter',
      command: 'project_forget',
      destructive: true,
      ended: (page) => [gone(projectCard(page, 'Beta')), enabled(page, button(region(page, 'Projects'), 'Refresh'))],
    },
    {
      view: 'Projects',
      action: '"Refresh" of the project list',
      control: (page) => button(region(page, 'Projects'), 'Refresh'),
      key: 'Space',
      command: 'project_list',
      ended: (page) => enabled(page, button(region(page, 'Projects'), 'Refresh')),
    },
    {
      view: 'Projects',
      action: '"Dependencies" on a project card',
      control: (page) => button(projectCard(page, 'Alpha'), 'Dependencies'),
      key: 'Enter',
      command: 'project_dependencies',
      ended: (page) => projectCard(page, 'Alpha').getByRole('region', { name: 'Project dependencies' }).locator('p strong'),
    },
    {
      view: 'Projects',
      action: '"Dependencies" of the open panel\'s card, closing it',
      control: (page) => button(projectCard(page, 'Alpha'), 'Dependencies'),
      key: 'Space',
      ended: (page) => gone(page.getByRole('region', { name: 'Project dependencies' })),
    },
    {
      view: 'Engine',
      action: '"Set default" on engine card "Engine #2"',
      control: (page) => button(engineCard(page, 'Engine #2'), 'Set default'),
      key: 'Enter',
      command: 'engine_default',
      ended: (page) => [
        engineCard(page, 'Engine #2').getByText('Shipping #2 · Default'),
        enabled(page, button(region(page, 'Registered engines'), 'Refresh')),
      ],
    },
    {
      view: 'Engine',
      action: '"Refresh" of "Registered engines"',
      control: (page) => button(region(page, 'Registered engines'), 'Refresh'),
      key: 'Enter',
      command: 'engine_list',
      ended: (page) => enabled(page, button(region(page, 'Registered engines'), 'Refresh')),
    },
    {
      view: 'Engine',
      action: '"Unregister" on the last engine card, "Engine #2"',
      control: (page) => button(engineCard(page, 'Engine #2'), 'Unregister'),
      key: 'Enter',
      command: 'engine_unregister',
      destructive: true,
      ended: (page) => [gone(engineCard(page, 'Engine #2')), enabled(page, button(region(page, 'Registered engines'), 'Refresh'))],
    },
    {
      view: 'Engine',
      action: '"Removed installations" of the maintenance panel',
      control: (page) => button(region(page, 'Maintenance'), 'Removed installations'),
      key: 'Enter',
      ended: (page) => region(page, 'Removal journal'),
    },
    {
      view: 'Engine',
      action: '"Engines" of the maintenance panel',
      control: (page) => button(region(page, 'Maintenance'), 'Engines'),
      key: 'Space',
      ended: (page) => region(page, 'Managed engines'),
    },
    {
      view: 'Engine',
      action: '"Refresh" of the maintenance panel',
      control: (page) => button(region(page, 'Maintenance'), 'Refresh'),
      key: 'Enter',
      command: 'maintenance_snapshot',
      ended: (page) => enabled(page, button(region(page, 'Maintenance'), 'Refresh')),
    },
    {
      view: 'Settings',
      action: 'the "Theme" select',
      control: (page) => page.getByRole('combobox', { name: 'Theme' }),
      key: 'ArrowDown',
      command: 'set_theme',
      ended: (page) => [
        page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light'),
        enabled(page, page.getByRole('combobox', { name: 'Theme' })),
      ],
    },
    {
      view: 'Settings',
      action: '"Refresh inventory" of "Package storage"',
      control: (page) => button(region(page, 'Package storage'), 'Refresh inventory'),
      key: 'Enter',
      command: 'maintain_packages',
      ended: (page) => enabled(page, button(region(page, 'Package storage'), 'Refresh inventory')),
    },
    {
      view: 'Settings',
      action: '"Collect diagnostics"',
      control: (page) => button(region(page, 'Diagnostics and support'), 'Collect diagnostics'),
      key: 'Enter',
      command: 'support_report',
      ended: (page) => [
        region(page, 'Diagnostics and support').getByText('Review shareable JSON'),
        enabled(page, button(region(page, 'Diagnostics and support'), 'Collect diagnostics')),
      ],
    },
    {
      view: 'Settings',
      action: '"Export fresh report"',
      control: (page) => button(region(page, 'Diagnostics and support'), 'Export fresh report'),
      // The folder the native dialog answers with.
      setUp: async ({ backend }) => {
        const folder = join(backend.directory, 'exports');
        await mkdir(folder);
        await backend.dialogAnswer(folder);
      },
      key: 'Enter',
      command: 'support_export',
      ended: (page) => region(page, 'Diagnostics and support').getByText(/^Saved \d+ bytes to /),
    },
  ],
  'a signed release repository': [
    {
      view: 'Home',
      action: 'Home "Manage Engine"',
      control: (page) => button(main(page), 'Manage Engine'),
      // Installed through the Engine view, chosen in its managed engines.
      setUp: ({ page }) => managedEngineChosen(page),
      key: 'Enter',
      ended: (page) => page.getByRole('heading', { level: 1, name: 'Engine' }),
    },
    {
      view: 'Engine',
      action: '"Verify files" on the managed engine\'s card',
      control: (page) => button(engineCard(page, 'Engine #1'), 'Verify files'),
      // Reached from the top of the view "Manage Engine" opened, so it is low in the window as it is pressed.
      key: 'Enter',
      command: 'engine_verify',
      ended: (page) => [
        engineCard(page, 'Engine #1').getByText(/^Inventory verified/),
        enabled(page, button(region(page, 'Registered engines'), 'Refresh')),
      ],
    },
    {
      view: 'Engine',
      action: '"Uninstall to quarantine" of a managed engine',
      control: (page) => button(region(page, 'Managed engines'), 'Uninstall to quarantine'),
      key: 'Enter',
      ended: (page) => region(page, 'Confirm operation'),
    },
    {
      view: 'Engine',
      action: '"Cancel" of "Confirm operation"',
      control: (page) => button(region(page, 'Confirm operation'), 'Cancel'),
      key: 'Enter',
      ended: (page) => gone(region(page, 'Confirm operation')),
    },
    {
      view: 'Downloads',
      action: '"Cancel" of a queued download',
      control: (page, { jobs }) => button(job(page, jobs.cancelled), 'Cancel'),
      key: 'Enter',
      command: 'download_cancel',
      destructive: true,
      ended: (page, { jobs, release }) => job(page, jobs.cancelled).getByText(`${release.release} · cancelled`),
    },
    {
      view: 'Downloads',
      action: '"Run" of a queued download',
      control: (page, { jobs }) => button(job(page, jobs.run), 'Run'),
      key: 'Enter',
      command: 'download_run',
      ended: (page, { release }) => [
        region(page, 'Maintenance').getByRole('status').filter({ hasText: `Download completed: ${release.release}` }),
        enabled(page, button(queue(page), 'Run next job')),
      ],
    },
    {
      view: 'Downloads',
      action: '"Requeue" of the cancelled download',
      control: (page, { jobs }) => button(job(page, jobs.cancelled), 'Requeue'),
      key: 'Enter',
      command: 'download_retry',
      ended: (page, { jobs, release }) => [
        job(page, jobs.cancelled).getByText(`${release.release} · queued`),
        enabled(page, button(queue(page), 'Run next job')),
      ],
    },
    {
      view: 'Downloads',
      action: '"Recover interrupted jobs"',
      control: (page) => button(queue(page), 'Recover interrupted jobs'),
      key: 'Space',
      command: 'download_recover',
      ended: (page) => region(page, 'Maintenance').getByRole('status').filter({ hasText: 'Abandoned jobs reconciled.' }),
    },
  ],
};

// Tab, or Shift+Tab while `control` lies before the focus, until it has the
// focus; fails, naming where the focus stopped, after `bound` presses.
async function tabTo(page, control, text, bound = 100) {
  await enabled(page, control).waitFor();
  const target = await control.elementHandle();
  for (let presses = 0; presses <= bound; presses += 1) {
    const key = await target.evaluate((node) => {
      const active = document.activeElement;
      if (active === node) return null;
      if (active === null || active === document.body) return 'Tab';
      return active.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING ? 'Tab' : 'Shift+Tab';
    });
    if (key === null) return target;
    await page.keyboard.press(key);
  }
  throw new Error(`${text} is not reached in ${bound} presses of Tab or Shift+Tab; the focus is on ${await focused(page)}`);
}

async function openByKeyboard(page, view) {
  const heading = page.getByRole('heading', { level: 1 });
  if ((await heading.textContent()) === view) return;
  await tabTo(page, button(nav(page), view), `the sidebar's "${view}"`);
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { level: 1, name: view }).waitFor();
}

// Whether the focus, once `pressed` has done its work, is where a keyboard
// user can go on from; the failure, or null.
async function placed(page, pressed) {
  const active = await page.evaluateHandle(() => document.activeElement);
  const where = await active.evaluate((node) => {
    if (node === null || node === document.body) return 'body';
    if (node.closest('nav[aria-label="Workspace"]') !== null) return 'sidebar';
    if (node.closest('main') === null) return 'outside';
    const box = node.getBoundingClientRect();
    const [width, height] = [window.innerWidth, window.innerHeight];
    // One taller than the window shows at least its head.
    const bottomFits = box.bottom <= height + 0.5 || (box.height > height && box.top < height);
    const inside = box.left >= -0.5 && box.right <= width + 0.5 && box.top >= -0.5 && bottomFits;
    return inside ? 'main' : `outside the window at (${Math.round(box.left)}, ${Math.round(box.top)})-(${Math.round(box.right)}, ${Math.round(box.bottom)})`;
  });
  if (where === 'body' || where === 'sidebar' || where === 'outside') return `the focus is on ${await focused(page)}, not in the view`;
  if (where !== 'main') return `the focused ${await focused(page)} is ${where} of ${JSON.stringify(page.viewportSize())}`;
  const pinned = region(page, 'Confirm operation');
  if ((await pinned.count()) > 0 && (await againstPinned(active, await pinned.elementHandle())) === 'under') {
    return `the focused ${await focused(page)} is under the pinned "Confirm operation"`;
  }
  const destructive = await active.evaluate((node, used) => node !== used && node.matches('[data-destructive]'), pressed);
  if (destructive) return `the focus is on the destructive ${await focused(page)}`;
  return null;
}


// After a failure that left the focus on the body the walk goes on from a
// click on the view's heading, as a user would start again.
async function walk(rows, { page, backend, close }, seeded) {
  const failures = [];
  for (const row of rows) {
    try {
      await openByKeyboard(page, row.view);
      await row.setUp?.({ page, backend, ...seeded });
      await openByKeyboard(page, row.view);
      const pressed = await tabTo(page, row.control(page, seeded), 'the control');
      if (row.destructive && !(await pressed.evaluate((node) => node.matches('[data-destructive]')))) {
        failures.push(`${row.action}: the control is not marked data-destructive`);
      }
      const answers = row.command === undefined ? 0 : backend.answers(row.command);
      await page.keyboard.press(row.key);
      if (row.command !== undefined) await backend.answered(row.command, answers, `${row.key} on ${row.action}`);
      await Promise.all([row.ended(page, seeded)].flat().map((end) => (typeof end.waitFor === 'function' ? end.waitFor() : end)));
      await drawn(page);
      const failure = await placed(page, pressed);
      if (failure === null) continue;
      failures.push(`${row.action} (${row.key}): ${failure}`);
      if ((await focused(page)) === 'the body') await page.getByRole('heading', { level: 1 }).click();
    } catch (error) {
      throw new Error(`${row.action}: ${error.message}`, { cause: error });
    }
  }
  await close();
  check(failures.length === 0, `${failures.length} of ${rows.length} actions leave the focus astray:\n${failures.join('\n')}`);
}

export const tests = {};
for (const [size, viewport] of Object.entries(windows)) {
  for (const [name, setUp] of Object.entries(setUps)) {
    const rows = table[name];
    tests[`at ${size}, from ${name}, each control is reached by keyboard and leaves the focus usable`] = ({ openPage }) =>
      setUp(openPage, async (session, seeded) => {
        await session.page.setViewportSize(viewport);
        await walk(rows, session, seeded);
      });
  }
}
