// Reads the valid stages of generated repositories back with tuf-js over a
// loopback HTTP server, so a fixture is known to be a valid TUF repository
// before the project's own client is judged on it.
//
//   node verify.mjs OUT                 every scenario of OUT/manifest.json
//   node verify.mjs OUT --time SCENARIO N
//       loads SCENARIO's first stage N times from a fresh store and prints
//       {"load_ms": mean milliseconds of refresh plus one target read}
// With ZOQ_PEER_BASE_URL set (for example the loopback HTTPS server of the
// tests, its CA given through NODE_EXTRA_CA_CERTS), OUT is read from that
// server instead of the script's own plain HTTP one.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { Updater } from 'tuf-js';

const [out, flag, timedScenario, runs] = process.argv.slice(2);
const manifest = JSON.parse(fs.readFileSync(path.join(out, 'manifest.json')));

const external = process.env.ZOQ_PEER_BASE_URL;
const server = external ? null : http.createServer((req, res) => {
  const file = path.join(out, decodeURIComponent(new URL(req.url, 'http://x').pathname));
  if (!file.startsWith(path.resolve(out) + path.sep)) {
    res.writeHead(403).end();
    return;
  }
  fs.readFile(file, (err, data) => {
    if (err) res.writeHead(404).end();
    else res.writeHead(200, { 'content-length': data.length }).end(data);
  });
});
if (server) await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = external ? external.replace(/\/$/, '') : `http://127.0.0.1:${server.address().port}`;

async function load(scenario, stage, store, targetDir, names) {
  const updater = new Updater({
    metadataDir: store,
    metadataBaseUrl: `${base}/${scenario}/${stage}/metadata`,
    targetBaseUrl: `${base}/${scenario}/${stage}/targets`,
    targetDir,
  });
  await updater.refresh();
  for (const name of names) {
    const info = await updater.getTargetInfo(name);
    if (!info) throw new Error(`${scenario}/${stage}: tuf-js finds no target ${name}`);
    await updater.downloadTarget(info, path.join(targetDir, encodeURIComponent(name)));
  }
}

function freshStore(scenario) {
  const store = fs.mkdtempSync(path.join(os.tmpdir(), 'tuf-peer-'));
  fs.copyFileSync(path.join(out, scenario, 'root.json'), path.join(store, 'root.json'));
  return store;
}

function targetNames(scenario, stage) {
  const file = fs.readdirSync(path.join(out, scenario, stage, 'metadata')).filter((f) => /targets\.json$/.test(f)).sort().pop();
  return Object.keys(JSON.parse(fs.readFileSync(path.join(out, scenario, stage, 'metadata', file))).signed.targets);
}

let failed = 0;
try {
  if (flag === '--time') {
    const stage = manifest[timedScenario][0][0];
    const names = targetNames(timedScenario, stage).slice(0, 1);
    const n = Number(runs ?? 5);
    if (n > 1) await load(timedScenario, stage, freshStore(timedScenario), fs.mkdtempSync(path.join(os.tmpdir(), 'tuf-peer-t-')), names); // warm-up
    let total = 0;
    for (let i = 0; i < n; i++) {
      const store = freshStore(timedScenario);
      const targets = fs.mkdtempSync(path.join(os.tmpdir(), 'tuf-peer-t-'));
      const start = process.hrtime.bigint();
      await load(timedScenario, stage, store, targets, names);
      total += Number(process.hrtime.bigint() - start) / 1e6;
      fs.rmSync(store, { recursive: true });
      fs.rmSync(targets, { recursive: true });
    }
    console.log(JSON.stringify({ load_ms: total / n }));
  } else {
    for (const [scenario, stages] of Object.entries(manifest)) {
      const store = freshStore(scenario);
      const targets = fs.mkdtempSync(path.join(os.tmpdir(), 'tuf-peer-t-'));
      for (const [stage, valid] of stages) {
        if (!valid) continue;
        try {
          await load(scenario, stage, store, targets, targetNames(scenario, stage));
        } catch (e) {
          failed++;
          console.error(`tuf-js refused ${scenario}/${stage}: ${e.message}`);
        }
      }
      fs.rmSync(store, { recursive: true });
      fs.rmSync(targets, { recursive: true });
    }
  }
} finally {
  server?.close();
}
process.exit(failed ? 1 : 0);
