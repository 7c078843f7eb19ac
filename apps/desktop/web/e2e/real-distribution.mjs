// Browser scenarios of the distribution commands over the real back end and
// a signed release on a loopback HTTPS server (release-server.mjs).
import { check } from './browser.mjs';
import { createBackend } from './backends/real.mjs';
import { releaseServerAvailable, startReleaseServer } from './release-server.mjs';

const invoke = (page, cmd, args) =>
  page.evaluate(([c, a]) => window.__ZOQ_IPC__.invoke(c, a).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value })), [cmd, args]);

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

export const tests = {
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
};
