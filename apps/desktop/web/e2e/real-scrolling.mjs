// Browser scenarios over the real back end about what the window shows after
// a click far down a long view: the document is the page's one scroller.
// What answers the user's action comes into view and stays there as it
// fills in, at the window sizes users have.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { artifacts, check } from './browser.mjs';
import { createBackend } from './backends/real.mjs';
import { exportFreshReport, holding, loadBackend } from './harness.mjs';
import { createPackageBackend } from './package-server.mjs';
import { checkFocused, checkInWindow, drawn } from './keyboard.mjs';
import { serving } from './serving.mjs';

const real = () => loadBackend('real');
const projectCount = 12;

// A local build with an Editor and no Player, in disk/`name` of the back end's directory, registered.
async function localBuild(backend, name) {
  const root = join(backend.directory, 'disk', name);
  const bin = join(root, 'Output', 'Bin', 'Dev');
  await mkdir(join(root, 'Data'), { recursive: true });
  await writeFile(join(root, 'version.txt'), '1.2.3\n');
  await mkdir(bin, { recursive: true });
  await writeFile(join(bin, 'zoqEditor.exe'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  check((await backend.call('engine_register', { path: bin })) === null, `${name} not registered`);
}

// A project manifest `name` under `directory`.
async function projectOnDisk(directory, name, n) {
  const project = join(directory, name);
  await mkdir(project, { recursive: true });
  await writeFile(
    join(project, 'zoqProject'),
    `Project {\n  unsigned_int32 %FormatVersion{1}\n  string %ID{"00000000-0000-4000-8000-${String(n).padStart(12, '0')}"}\n` +
      `  unsigned_int32 %EngineVersion{1,2,3}\n  string %Name{"${name}"}\n}\n`,
  );
  return project;
}

// A build, and enough projects to make the Projects view several windows long.
async function longProjectList(backend) {
  await localBuild(backend, 'zoq');
  for (let n = 1; n <= projectCount; n += 1) {
    const project = await projectOnDisk(join(backend.directory, 'disk', 'projects'), `Project ${String(n).padStart(2, '0')}`, n);
    check((await backend.call('project_import', { path: project })) === null, `${project} not imported`);
  }
}

// Where `locator`'s element is against the window: "inside", "above" or "below".
const placement = (locator) =>
  locator.evaluate((node) => {
    const { top, bottom } = node.getBoundingClientRect();
    return top < 0 ? 'above' : bottom > window.innerHeight ? 'below' : 'inside';
  });

const nav = (page, name) => page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name }).click();

async function openProjects(page) {
  await nav(page, 'Projects');
  await page.getByRole('region', { name: 'Projects' }).getByRole('article').nth(projectCount - 1).waitFor();
}

// A real back end trusting the release server, with `builds` local builds
// ahead of the Engine view's installation panels and the server saved as
// the repository.
async function releaseBackend(release, builds) {
  const backend = await createBackend({ caFile: release.caFile });
  for (let n = 1; n <= builds; n += 1) await localBuild(backend, `zoq-${n}`);
  const preferences = { source: release.source, trusted_root: release.trustedRoot, channel: 'stable' };
  await backend.call('set_repository_preferences', { preferences });
  return backend;
}

// The release's detail as the real back end reads it, with one installation
// profile added: the release server publishes none.
function withProfile(backend) {
  const handle = backend.handle;
  backend.handle = async (cmd, args) => {
    const answer = await handle(cmd, args);
    if (cmd === 'distribution_release' && answer.ok) {
      answer.value.profiles = [{
        profile: { id: 'studio', name: 'Studio', components: [] },
        fingerprint: '0'.repeat(64),
        plugins: [{ id: 'org.zoq.core', version: '1.0.0' }],
        content: [],
        download_bytes: 0,
        installed_bytes: 0,
      }];
    }
    return answer;
  };
  return backend;
}

// Engine, up to the configuration of the release the server lists.
async function configureRelease(page) {
  await nav(page, 'Engine');
  await page.getByRole('button', { name: 'Load compatible stable releases' }).click();
  await page.getByRole('region', { name: 'Available releases' }).getByRole('button', { name: 'Select' }).click();
  const configure = page.getByRole('region', { name: 'Configure installation' });
  await configure.getByText('System baseline: ', { exact: false }).waitFor();
  return configure;
}

const terrainHandOver = 'Choose a project to review adding org.zoq.terrain 1.0.0.';

// Plugins over a package back end with its template installed, up to "Add
// to a project" of Terrain: Projects opens with the hand-over line below the
// templates. `beforeHandOver` runs just before the click; `prepare(backend)`
// before the page loads.
async function handOverTerrain(openPage, server, size, { prepare = async () => {}, beforeHandOver = () => {} } = {}) {
  const { page, close } = await openPage(async () => {
    const backend = await createPackageBackend(server);
    await backend.call('acquire_content', { kind: 'template', id: 'org.zoq.blank', version: '1.0.0' });
    await prepare(backend);
    return backend;
  });
  await page.setViewportSize(size);
  await nav(page, 'Plugins');
  const catalog = page.getByRole('region', { name: 'Plugin catalog' });
  await catalog.getByRole('button', { name: 'Load signed catalog' }).and(page.locator(':enabled')).click();
  const row = catalog.locator('.engine-row').filter({ hasText: 'Terrain 1.0.0' });
  await row.getByRole('button', { name: 'Details' }).click();
  beforeHandOver();
  await page.getByRole('region', { name: 'Terrain 1.0.0' }).getByRole('button', { name: 'Add to a project' }).click();
  const list = page.getByRole('region', { name: 'Projects' });
  await list.getByText(terrainHandOver).waitFor();
  return { page, list, close };
}

const templateRead = (page) => page.getByRole('region', { name: 'Create from a template' }).getByText('Blank template 1.0.0').waitFor();

const windows = {
  '1180x760': { width: 1180, height: 760 },
  '900x600': { width: 900, height: 600 },
  '1920x1080': { width: 1920, height: 1080 },
};
const every = Object.keys(windows);
const usual = ['1180x760', '900x600'];

// What answers the user's action, and the parts of it that must be in the
// window once it has filled in: each case, [its window sizes, its scenario],
// runs at the sizes where what it checks would otherwise end outside the
// window.
const revealCases = {
  'the progress of "Install selected components" after its first frame adds the archive line': [every, async ({ openPage }, size) => {
    await serving('release', async (release) => {
      const { page, close } = await openPage(() => releaseBackend(release, 8));
      await page.setViewportSize(size);
      await release.throttle(16384, 0.05);
      const configure = await configureRelease(page);
      await configure.getByRole('button', { name: 'Resolve installation plan' }).click();
      const plan = page.getByRole('article', { name: 'Installation plan' });
      await plan.getByRole('button', { name: 'Install selected components' }).click();
      const progress = page.getByRole('status', { name: 'Installation progress' });
      await progress.getByText(' for this archive', { exact: false }).waitFor({ timeout: 30_000 });
      const cancel = progress.getByRole('button', { name: 'Cancel download' });
      await checkInWindow(page, [
        ['the progress heading', progress.getByRole('heading')],
        ['the download bar', progress.getByRole('progressbar', { name: 'Current archive download' })],
        ['"Cancel download"', cancel],
      ]);
      await cancel.click();
      await page.getByRole('alert').filter({ hasText: 'Download cancelled' }).waitFor();
      await close();
    }, { padding: 3 << 20 });
  }],

  '"Configure installation" grown by the profile packages a chosen profile brings': [every, async ({ openPage }, size) => {
    await serving('release', async (release) => {
      const { page, close } = await openPage(async () => withProfile(await releaseBackend(release, 8)));
      await page.setViewportSize(size);
      const configure = await configureRelease(page);
      await configure.getByRole('combobox', { name: 'Installation profile' }).selectOption('studio');
      await configure.getByText('Profile packages').waitFor();
      await checkInWindow(page, [
        ['the "Configure installation" heading', configure.getByRole('heading', { name: 'Configure installation' })],
        ['"Resolve installation plan"', configure.getByRole('button', { name: 'Resolve installation plan' })],
      ]);
      await close();
    });
  }],

  'the project form that "Install signed reference" adds below the installed sample': [usual, async ({ openPage }, size) => {
    await serving('package', async (server) => {
      const { page, close } = await openPage(() => createPackageBackend(server));
      await page.setViewportSize(size);
      await nav(page, 'Samples');
      const library = page.getByRole('region', { name: 'Reference projects' });
      await library.getByRole('button', { name: 'Load signed library' }).and(page.locator(':enabled')).click();
      const row = library.locator('.engine-row').filter({ hasText: 'Demo sample 1.0.0' });
      await row.getByRole('button', { name: 'Select' }).click();
      await library.getByRole('button', { name: 'Install signed reference' }).click();
      const installed = library.getByRole('status').filter({ hasText: 'Reference package installed and verified.' });
      await installed.waitFor({ timeout: 30_000 });
      await checkInWindow(page, [
        ['the installed line', installed],
        ['"New project folder"', library.getByRole('textbox', { name: 'New project folder' })],
        ['"Create project"', library.getByRole('button', { name: 'Create project' })],
      ]);
      await close();
    });
  }],

  'the projects "Discover" finds, with their "Import" buttons': [['1180x760'], async ({ openPage }, size) => {
    const { page, backend, close } = await openPage(real);
    await page.setViewportSize(size);
    const root = join(backend.directory, 'disk', 'found');
    for (const [n, name] of ['Alpha', 'Beta'].entries()) await projectOnDisk(root, name, n + 1);
    await nav(page, 'Projects');
    const panel = page.getByRole('region', { name: 'Import or discover projects' });
    await panel.getByRole('textbox', { name: 'Project path' }).fill(root);
    await panel.getByRole('button', { name: 'Discover' }).click();
    const rows = panel.locator('.engine-row');
    await rows.nth(1).waitFor();
    await checkInWindow(page, [
      ['the first find', rows.nth(0)],
      ['the second find\'s "Import"', rows.nth(1).getByRole('button', { name: 'Import' })],
    ]);
    await close();
  }],

  'the card that "Import" of a typed project folder adds at the end of a long list': [every, async ({ openPage }, size) => {
    const { page, backend, close } = await openPage(real);
    await page.setViewportSize(size);
    await longProjectList(backend);
    const folder = await projectOnDisk(join(backend.directory, 'disk', 'projects'), 'Project 99', 99);
    await openProjects(page);
    const cards = page.getByRole('region', { name: 'Projects' }).getByRole('article');
    check((await placement(cards.nth(projectCount - 1))) === 'below', 'the Projects view is too short to test');
    const panel = page.getByRole('region', { name: 'Import or discover projects' });
    await panel.getByRole('textbox', { name: 'Project path' }).fill(folder);
    await panel.getByRole('button', { name: 'Import', exact: true }).click();
    const card = cards.nth(projectCount);
    await card.waitFor();
    check((await card.getAttribute('aria-label')) === 'Project 99', `the new card is ${await card.getAttribute('aria-label')}`);
    await checkInWindow(page, [['the imported project\'s card', card]]);
    await close();
  }],

  'the hand-over line of "Add to a project", as the installed templates above it are read': [usual, async ({ openPage }, size) => {
    await serving('package', async (server) => {
      const { page, list, close } = await handOverTerrain(openPage, server, size);
      await templateRead(page);
      await checkInWindow(page, [
        ['the hand-over line', list.getByText(terrainHandOver)],
        ['"Clear proposed requirement"', list.getByRole('button', { name: 'Clear proposed requirement' })],
      ]);
      await close();
    });
  }],

  'the saved line of "Export fresh report", below the report': [every, async ({ openPage }, size) => {
    const { page, backend, close } = await openPage(real);
    await page.setViewportSize(size);
    await nav(page, 'Settings');
    const support = page.getByRole('region', { name: 'Diagnostics and support' });
    await support.getByRole('button', { name: 'Collect diagnostics' }).click();
    await support.getByText('linux / x86_64').waitFor();
    const { saved } = await exportFreshReport(support, backend);
    await checkInWindow(page, [['the saved line', saved]]);
    await close();
  }],

  'a second launch\'s project request while Engine is scrolled, and the import panel "Review project" opens': [every, async ({ openPage }, size) => {
    const { page, backend, close } = await openPage(real);
    await page.setViewportSize(size);
    for (let n = 1; n <= 8; n += 1) await localBuild(backend, `zoq-${n}`);
    await nav(page, 'Engine');
    await page.getByRole('region', { name: 'Registered engines' }).getByRole('article').nth(7).waitFor();
    await page.evaluate(() => window.scrollTo(0, 1500));
    check((await placement(page.getByRole('heading', { level: 1 }))) === 'above', 'the Engine view is too short to test');
    const requested = join(backend.directory, 'disk', 'Requested');
    await backend.secondLaunch(['zoq-launcher', '--project', requested], '/');
    const prompt = page.getByRole('region', { name: 'External activation' });
    await prompt.getByText('Project open request').waitFor();
    await checkInWindow(page, [
      ['the request', prompt.getByRole('heading')],
      ['"Review project"', prompt.getByRole('button', { name: 'Review project' })],
    ]);
    await prompt.getByRole('button', { name: 'Review project' }).click();
    const panel = page.getByRole('region', { name: 'Import or discover projects' });
    const field = panel.getByRole('textbox', { name: 'Project path' });
    await page.waitForFunction((node) => node.value !== '', await field.elementHandle());
    await checkInWindow(page, [
      ['the filled "Project path"', field],
      ['"Import"', panel.getByRole('button', { name: 'Import', exact: true })],
    ]);
    await close();
  }],
};

// "Repository settings" of each view that offers it without a saved repository.
const offers = [
  ['Plugins', 'Plugin catalog', every],
  ['Engine', 'Install Engine from a signed release', usual],
  ['Samples', 'Reference projects', usual],
];
for (const [view, region, sizes] of offers) {
  revealCases[`"Repository settings" of ${view} opens Settings at the repository panel`] = [sizes, async ({ openPage }, size) => {
    const { page, close } = await openPage(real);
    await page.setViewportSize(size);
    await nav(page, view);
    await page.getByRole('region', { name: region }).getByRole('button', { name: 'Repository settings' }).click();
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    const panel = page.getByRole('region', { name: 'Distribution repository' });
    await page.getByRole('region', { name: 'Maintenance' }).waitFor();
    await checkInWindow(page, [
      ['the "Distribution repository" heading', panel.getByRole('heading', { name: 'Distribution repository' })],
      ['its "Source"', panel.getByRole('combobox', { name: 'Source' })],
    ]);
    await close();
  }];
}

export const tests = {
  async 'the hand-over line the user scrolled away from stays away as the templates above it are read'({ openPage }) {
    await serving('package', async (server) => {
      let read;
      const gate = new Promise((resolve) => {
        read = resolve;
      });
      let held = false;
      const { page, list, close } = await handOverTerrain(openPage, server, windows['1180x760'], {
        // Projects to make the view long, and the package reads of Projects held until the user has scrolled.
        async prepare(backend) {
          await longProjectList(backend);
          const handle = backend.handle;
          backend.handle = async (cmd, args) => {
            if (cmd === 'maintain_packages' && held) await gate;
            return handle(cmd, args);
          };
        },
        beforeHandOver: () => {
          held = true;
        },
      });
      const handOver = list.getByText(terrainHandOver);
      await checkInWindow(page, [['the hand-over line', handOver]]);
      // As the scrollbar scrolls: neither a wheel nor a key.
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await drawn(page);
      check((await placement(handOver)) === 'above', 'the Projects view is too short to test');
      read();
      await templateRead(page);
      await drawn(page);
      check((await placement(handOver)) === 'above', 'the page scrolled back to the hand-over line');
      await close();
    });
  },

  async 'the releases of "Load compatible stable releases", answered once the user types in "Engine directory", show where they are'({ openPage }) {
    await serving('release', async (release) => {
      const { page, backend, close } = await openPage(async () => holding(await releaseBackend(release, 2), 'distribution_catalog'));
      await page.setViewportSize(windows['1180x760']);
      await nav(page, 'Engine');
      const load = page.getByRole('button', { name: 'Load compatible stable releases' });
      await load.focus();
      const call = backend.nextCall();
      await page.keyboard.press('Enter');
      const answer = await call;
      const field = page.getByRole('textbox', { name: 'Engine directory' });
      await field.focus();
      await page.keyboard.type('/opt/zoq');
      answer();
      await page.getByRole('region', { name: 'Available releases' }).getByRole('button', { name: 'Select' }).waitFor();
      await checkInWindow(page, [['the field being typed in', field]]);
      check((await field.inputValue()) === '/opt/zoq', `the field holds "${await field.inputValue()}"`);
      await close();
    });
  },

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

// What has the focus once an action has ended, whole inside the window: the
// control that was used, followed wherever its card went, or what the
// action brought up where the two do not fit the window together. Each
// scenario ends with the action's end shown and returns the page, its close
// and what is to have the focus.
const focusCases = {
  '"Unfavorite" of the first card, which sorts it far down, leaves it on the card\'s "Favorite"': async ({ openPage }, size) => {
    const { page, backend, close } = await openPage(real);
    await page.setViewportSize(size);
    await longProjectList(backend);
    const listed = await backend.call('project_list');
    const last = listed.find((project) => project.name === `Project ${projectCount}`);
    check((await backend.call('project_favorite', { id: last.id, favorite: true })) === null, 'not made a favorite');
    await openProjects(page);
    const cards = page.getByRole('region', { name: 'Projects' }).getByRole('article');
    check((await cards.first().getAttribute('aria-label')) === `Project ${projectCount}`, 'the favorite is not listed first');
    await cards.first().getByRole('button', { name: 'Unfavorite' }).focus();
    await page.keyboard.press('Enter');
    const favorite = cards.last().getByRole('button', { name: 'Favorite', exact: true });
    await favorite.and(page.locator(':enabled')).waitFor();
    check((await cards.last().getAttribute('aria-label')) === `Project ${projectCount}`, 'the card did not sort to the end');
    return { page, close, expected: favorite };
  },
  '"Open Editor" on a card far down gives it to the started line at the view\'s top': async ({ openPage }, size) => {
    const { page, backend, close } = await openPage(real);
    await page.setViewportSize(size);
    await longProjectList(backend);
    await openProjects(page);
    const last = page.getByRole('region', { name: 'Projects' }).getByRole('article').last();
    await last.getByRole('button', { name: 'Open Editor' }).focus();
    await page.keyboard.press('Enter');
    const started = page.getByRole('status').filter({ hasText: 'Process started.' });
    await started.waitFor();
    return { page, close, expected: started };
  },
  '"Import" of a typed project folder gives it to the card at the end of a long list': async ({ openPage }, size) => {
    const { page, backend, close } = await openPage(real);
    await page.setViewportSize(size);
    await longProjectList(backend);
    const folder = await projectOnDisk(join(backend.directory, 'disk', 'projects'), 'Project 99', 99);
    await openProjects(page);
    const panel = page.getByRole('region', { name: 'Import or discover projects' });
    await panel.getByRole('textbox', { name: 'Project path' }).fill(folder);
    await panel.getByRole('button', { name: 'Import', exact: true }).focus();
    await page.keyboard.press('Enter');
    const card = page.getByRole('region', { name: 'Projects' }).getByRole('article', { name: 'Project 99' });
    await card.waitFor();
    return { page, close, expected: card };
  },
};

for (const [name, scenario] of Object.entries(focusCases)) {
  for (const size of usual) {
    tests[`${name}, inside the window (${size})`] = async (session) => {
      const { page, close, expected } = await scenario(session, windows[size]);
      await checkInWindow(page, [['the focused element', expected]]);
      await checkFocused(page, expected, 'once the action has ended');
      await close();
    };
  }
}

for (const [name, [sizes, scenario]] of Object.entries(revealCases)) {
  for (const size of sizes) {
    tests[`${name} (${size})`] = (session) => scenario(session, windows[size]);
  }
}
