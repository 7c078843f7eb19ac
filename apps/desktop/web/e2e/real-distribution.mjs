// Browser scenarios of the distribution commands over the real back end and
// a signed release on a loopback HTTPS server (release-server.mjs).
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifacts, check, checkDetailsRows, saveRepositoryInSettings, submitRepositoryInSettings } from './browser.mjs';
import { createBackend } from './backends/real.mjs';
import { releaseServerAvailable, startReleaseServer } from './release-server.mjs';

const invoke = (page, cmd, args) =>
  page.evaluate(([c, a]) => window.__ZOQ_IPC__.invoke(c, a).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value })), [cmd, args]);

// Polls until `condition` holds.
async function until(condition, text, tries = 100) {
  for (let i = 0; i < tries; i += 1) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(text);
}

// Runs `body` with a release server, skipping (and saying so) when its program is not built.
async function withRelease(options, body) {
  if (!releaseServerAvailable()) {
    console.log('     ZOQ_E2E_RELEASE_SERVER_BIN is not set: skipped');
    return;
  }
  const release = await startReleaseServer(options);
  try {
    await body(release);
  } finally {
    await release.close();
  }
}

// How the text of `locator`'s element lies in its lines: each word (a run
// between blanks) with the parts it is drawn in, one a line, and its width
// unbroken; the width of the content box, the number of lines, and how many
// characters end outside the box.
const wrapping = (locator) =>
  locator.evaluate((node) => {
    const style = getComputedStyle(node);
    const left = node.getBoundingClientRect().left + node.clientLeft + parseFloat(style.paddingLeft);
    const width = node.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const range = document.createRange();
    const words = [];
    const lines = new Set();
    let outside = 0;
    for (const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT); walker.nextNode(); ) {
      const text = walker.currentNode;
      for (const word of text.data.matchAll(/\S+/g)) {
        const parts = [];
        let wide = 0;
        for (let i = word.index; i < word.index + word[0].length; i += 1) {
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          const box = range.getBoundingClientRect();
          wide += box.width;
          if (box.left < left - 0.5 || box.right > left + width + 0.5) outside += 1;
          const top = Math.round(box.top);
          lines.add(top);
          if (parts.at(-1)?.top !== top) parts.push({ top, text: '' });
          parts.at(-1).text += text.data[i];
        }
        words.push({ parts: parts.map((part) => part.text), wide });
      }
    }
    return { width, lines: lines.size, outside, words };
  });

// The words of an error that fit a line yet are drawn across two, as "n / o".
const splitWords = ({ width, words }) =>
  words.filter((word) => word.parts.length > 1 && word.wide < width).map((word) => word.parts.join(' / '));

export const tests = {
  async 'at 900x600 an error box keeps each word that fits a line whole, and wraps a long address inside itself'({ openPage }) {
    await withRelease({}, async (release) => {
      const { page, close } = await openPage(() => createBackend({ caFile: release.caFile }));
      await page.setViewportSize({ width: 900, height: 600 });
      const refusal = async (url, text) => {
        const settings = await submitRepositoryInSettings(page, url, release.trustedRoot);
        const alert = settings.getByRole('alert').filter({ hasText: text });
        await alert.waitFor();
        return alert;
      };

      const slashless = await refusal(`${release.url}repository`, 'repository URL must be HTTPS with a trailing slash');
      const words = await wrapping(slashless);
      check(words.lines > 2, `the refusal fits ${words.lines} lines: the window is too wide to test`);
      check(splitWords(words).length === 0, `split in a ${words.width} px box: ${splitWords(words).join(', ')}`);
      await page.screenshot({ path: join(artifacts, 'real-error-words-900.png') });

      // The path of the address alone is wider than the box: it is broken where the line ends.
      const path = `${'a'.repeat(299)}/`;
      const long = await wrapping(await refusal(`${release.url}${path}`, `${path}metadata/`));
      const address = long.words.find((word) => word.parts.join('').includes(path));
      check(address !== undefined && address.parts.length > 1, `the address is on ${address?.parts.length} line`);
      check(long.outside === 0, `${long.outside} characters end outside the ${long.width} px box`);
      check(splitWords(long).length === 0, `split in a ${long.width} px box: ${splitWords(long).join(', ')}`);
      await page.screenshot({ path: join(artifacts, 'real-error-address-900.png') });
      await close();
    });
  },
  async 'the real back end reads a signed catalog over loopback HTTPS through the test CA'({ openPage }) {
    await withRelease({}, async (release) => {
      const { page, close } = await openPage(() => createBackend({ caFile: release.caFile }));
      const named = { repository: release.source, trustedRoot: release.trustedRoot, channel: 'stable' };
      const catalog = await invoke(page, 'distribution_catalog', named);
      check(catalog.ok, `catalog: ${JSON.stringify(catalog)}`);
      const entry = catalog.value.releases.find((r) => r.release_id === release.release);
      check(entry?.manifest.sha256 === release.sha256, `catalog entry ${JSON.stringify(catalog.value)}`);
      const plan = await invoke(page, 'distribution_plan', {
        ...named,
        release: release.release,
        expectedSha256: release.sha256,
        components: ['runtime'],
      });
      check(plan.ok && plan.value.archives[0].sha256 === release.archives[0].sha256, `plan: ${JSON.stringify(plan)}`);
      await close();
    });
    // Without the test CA the same server is not trusted.
    await withRelease({}, async (release) => {
      const { page, close } = await openPage(() => createBackend());
      const refused = await invoke(page, 'distribution_catalog', {
        repository: release.source,
        trustedRoot: release.trustedRoot,
        channel: 'stable',
      });
      check(!refused.ok && refused.value.code !== 'internal', `untrusted server answered: ${JSON.stringify(refused)}`);
      await close();
    });
  },
  async 'a release is saved, browsed, installed with ordered frames; a cancelled install resumes from the queue after a restart'({ openPage }) {
    await withRelease({ padding: 3 << 20, docsPadding: 6 << 20 }, async (release) => {
      const directory = await mkdtemp(join(tmpdir(), 'zoq-e2e-state-'));
      const frames = [];
      // The back end, with every channel frame recorded as the page receives it.
      const recorded = async () => {
        const backend = await createBackend({ caFile: release.caFile, directory });
        const subscribe = backend.onChannel;
        backend.onChannel = (listener) => subscribe((message) => {
          if (message.kind === 'frame') frames.push(message);
          listener(message);
        });
        return backend;
      };
      try {
        let { page, backend, close } = await openPage(recorded);
        const nav = page.getByRole('navigation', { name: 'Workspace' });

        // Settings: the repository is verified against the provisioned root and saved.
        await saveRepositoryInSettings(page, release.url, release.trustedRoot);
        check((await backend.call('repository_preferences')).source.url === release.url, 'repository not saved');

        // Engine: the stable channel lists the release; its plan is installed with live frames.
        await nav.getByRole('button', { name: 'Engine' }).click();
        await page.getByRole('button', { name: 'Load compatible stable releases' }).click();
        const releases = page.getByRole('region', { name: 'Available releases' });
        await releases.getByText('ZOQ 1.2.3 · shipping').waitFor();
        await releases.getByRole('button', { name: 'Select' }).click();
        const configure = page.getByRole('region', { name: 'Configure installation' });
        await configure.getByText('System baseline: ', { exact: false }).waitFor();
        check(await configure.getByRole('checkbox', { name: 'runtime', exact: true }).isChecked(), 'runtime not ticked');
        await configure.getByRole('button', { name: 'Resolve installation plan' }).click();
        const plan = page.getByRole('article', { name: 'Installation plan' });
        await plan.getByText('runtime', { exact: true }).waitFor();
        await checkDetailsRows(plan.locator('dl.details'), ['Components', 'Download size']);
        await page.screenshot({ path: join(artifacts, 'real-engine-catalog.png'), fullPage: true });
        await plan.getByRole('button', { name: 'Install selected components' }).click();
        const registered = page.getByRole('status', { name: 'Installation registered' });
        await registered.waitFor({ timeout: 60_000 });
        const installFrames = frames.map((f) => f.value);
        const indices = frames.map((f) => f.index);
        check(indices.every((index, i) => i === 0 || index === indices[i - 1] + 1), `frames out of order: ${indices}`);
        const runtime = release.archives[0];
        const downloads = installFrames.filter((f) => f.phase === 'download');
        check(downloads.length >= 3 && downloads.every((f) => f.target === runtime.path && f.total === runtime.size),
          `download frames ${JSON.stringify(downloads)}`);
        check(downloads[0].received === 0 && downloads.at(-1).received === runtime.size, 'download frames do not span the archive');
        check(downloads.every((f, i) => i === 0 || f.received > downloads[i - 1].received), 'received went backwards');
        check(JSON.stringify(installFrames.at(-1)) === JSON.stringify({ phase: 'publish', target: null, received: 0, total: 0 }),
          `last frame ${JSON.stringify(installFrames.at(-1))}`);
        await registered.getByRole('button', { name: 'View installed engines' }).click();
        const engine = page.getByRole('region', { name: 'Registered engines' }).getByRole('article', { name: 'Engine #1' });
        await engine.getByText('Managed', { exact: true }).waitFor();
        await page.screenshot({ path: join(artifacts, 'real-engine-installed.png'), fullPage: true });

        // A second install with the slow docs archive is cancelled part-way.
        await release.throttle(16384, 0.05);
        frames.length = 0;
        await releases.getByRole('button', { name: 'Selected' }).click();
        await configure.getByRole('checkbox', { name: 'docs', exact: true }).check();
        await configure.getByRole('button', { name: 'Resolve installation plan' }).click();
        await plan.getByText('runtime, docs', { exact: true }).waitFor();
        await plan.getByRole('button', { name: 'Install selected components' }).click();
        const progress = page.getByRole('status', { name: 'Installation progress' });
        await progress.getByRole('progressbar', { name: 'Current archive download' }).waitFor();
        await until(() => frames.some((f) => f.value.target === release.archives[1].path && f.value.received > 0),
          'the docs archive did not start', 400);
        await page.screenshot({ path: join(artifacts, 'real-install-progress.png'), fullPage: true });
        await progress.getByRole('button', { name: 'Cancel download' }).click();
        await page.getByRole('alert').filter({ hasText: 'Download cancelled' }).waitFor();
        check((await backend.call('engine_list')).length === 1, 'a cancelled install registered an engine');

        // Its archives go to the queue; the back end restarts before the queue runs.
        await plan.getByRole('button', { name: 'Queue archives only' }).click();
        await page.getByRole('heading', { level: 1, name: 'Downloads' }).waitFor();
        await close();
        await release.throttle(0, 0);
        ({ page, backend, close } = await openPage(recorded));
        await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Downloads' }).click();
        const queue = page.getByRole('region', { name: 'Persistent download queue' });
        const job = queue.locator('article').filter({ hasText: 'zoq-1.2.3 · queued' });
        await job.waitFor();
        await job.getByRole('button', { name: 'Run' }).click();
        await page.getByText('Download completed: zoq-1.2.3').waitFor({ timeout: 60_000 });
        await queue.locator('article').filter({ hasText: 'zoq-1.2.3 · completed' }).waitFor();
        const resumed = (await release.requests()).filter((r) => r.path.endsWith(release.archives[1].path));
        check(resumed.at(-1)?.range?.startsWith('bytes=') && resumed.at(-1).range !== 'bytes=0-',
          `docs archive not resumed: ${JSON.stringify(resumed)}`);
        await page.screenshot({ path: join(artifacts, 'real-download-queue.png'), fullPage: true });
        await close();
      } finally {
        await rm(directory, { recursive: true, force: true });
      }
    });
  },
};
