// A signed repository server (release or package) for the length of one
// scenario.
import { packageServerAvailable, startPackageServer } from './package-server.mjs';
import { releaseServerAvailable, startReleaseServer } from './release-server.mjs';

// Runs `body(server)` with a server of `kind`, skipping, and saying so, when
// its program is not built.
export async function serving(kind, body, options = {}) {
  const [available, start, variable] = kind === 'release'
    ? [releaseServerAvailable, startReleaseServer, 'ZOQ_E2E_RELEASE_SERVER_BIN']
    : [packageServerAvailable, startPackageServer, 'ZOQ_E2E_PACKAGE_SERVER_BIN'];
  if (!available()) {
    console.log(`     ${variable} is not set: skipped`);
    return;
  }
  const server = await start(options);
  try {
    await body(server);
  } finally {
    await server.close();
  }
}
