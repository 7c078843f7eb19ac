// Writes the TUF repositories of the client tests.
//
//   node generate.mjs OUT [SCENARIO...]      (default: every scenario but "large")
//   node generate.mjs OUT large COUNT        (a repository of COUNT targets)
//   node generate.mjs OUT files SRC [consistent] [rotated] [expired]
//       every file below SRC as a target, in OUT/files; "rotated" serves
//       root 3 (new root keys, new timestamp key) to clients provisioned with
//       root 1, "expired" publishes an expired timestamp as stage "expired"
//
// Each scenario is OUT/<scenario>/ with root.json (the provisioned root,
// version 1) and stages <stage>/metadata, <stage>/targets. A client loads the
// stages in order against one metadata store. OUT/manifest.json lists, for each
// scenario, its stages and whether each one is a valid repository state
// (verify.mjs reads valid ones back with tuf-js).
import fs from 'node:fs';
import path from 'node:path';
import { aliasOf, expiresIn, makeKey, Repository } from './repository.mjs';

const keysOf = (scheme = 'ed25519', counts = {}) =>
  Object.fromEntries(['root', 'timestamp', 'snapshot', 'targets'].map((r) => [r, Array.from({ length: counts[r] ?? 1 }, () => makeKey(scheme))]));

const BASIC_TARGETS = {
  'hello.txt': 'hello, world\n',
  'catalog/stable.json': '{"channel":"stable"}\n',
  'dir/sub/file with space+plus.txt': 'spaced\n',
  'empty.bin': '',
};

function withTargets(repo, targets = BASIC_TARGETS) {
  for (const [name, content] of Object.entries(targets)) repo.setTarget(name, content);
  return repo;
}

// Scenario bodies: each gets its directory and returns [[stage, valid], ...].
const scenarios = {
  plain(dir) {
    const repo = withTargets(new Repository({ keys: keysOf() }));
    repo.publish(path.join(dir, 'good'));
    // Same metadata, target files altered on disk.
    repo.publish(path.join(dir, 'tampered'), {
      files: {
        'hello.txt': 'HELLO, world\n', // same length, other bytes
        'catalog/stable.json': '{"channel":"stable"}\n' + 'x'.repeat(100000), // longer than signed
        'dir/sub/file with space+plus.txt': 'sp', // shorter
      },
    });
    return [['good', true], ['tampered', false]];
  },

  consistent(dir) {
    const repo = withTargets(new Repository({ consistent: true, keys: keysOf() }));
    repo.publish(path.join(dir, 'v1'));
    repo.setTarget('hello.txt', 'hello again\n');
    repo.bumpTargets();
    repo.bumpSnapshot();
    repo.bumpTimestamp();
    repo.publish(path.join(dir, 'v2'));
    return [['v1', true], ['v2', true]];
  },

  schemes(dir) {
    const keys = {
      root: [makeKey('ed25519'), makeKey('ecdsa-sha2-nistp256'), makeKey('rsassa-pss-sha256')],
      timestamp: [makeKey('ecdsa-sha2-nistp256')],
      snapshot: [makeKey('rsassa-pss-sha256')],
      targets: [makeKey('ed25519'), makeKey('ecdsa-sha2-nistp256')],
    };
    const repo = withTargets(new Repository({ keys, thresholds: { root: 3, targets: 2 }, targetsMetaHashes: true }));
    repo.publish(path.join(dir, 'good'));
    return [['good', true]];
  },

  // Keys carry fields beyond keytype, scheme and keyval (covered by their
  // key ids), and the targets key is listed under two ids, signing under both.
  'key-forms'(dir) {
    const extra = { keyid_hash_algorithms: ['sha256', 'sha512'], 'x-zoq-origin': 'key-forms' };
    const targets = makeKey('ed25519', extra);
    const keys = {
      root: [makeKey('ed25519', extra)],
      timestamp: [makeKey('ecdsa-sha2-nistp256', extra)],
      snapshot: [makeKey('ed25519', extra)],
      targets: [targets, aliasOf(targets)],
    };
    const repo = withTargets(new Repository({ keys }));
    repo.publish(path.join(dir, 'good'));
    return [['good', true]];
  },

  // Root 1 (threshold 1) -> 2 (threshold 2, a second key) -> 3 (threshold 1,
  // all-new root key, new timestamp key whose timestamp restarts at version 1).
  rotation(dir) {
    const keys = keysOf();
    const repo = withTargets(new Repository({ keys }));
    for (let i = 0; i < 4; i++) repo.bumpTimestamp();
    repo.publish(path.join(dir, 'v1'));
    const r1 = keys.root[0];
    const r2 = makeKey('ecdsa-sha2-nistp256');
    const r3 = makeKey('ed25519');
    const t2 = makeKey('ed25519');
    repo.rotateRoot((s) => {
      s.keys[r2.keyID] = r2.key.toJSON();
      s.roles.root = { keyids: [r1.keyID, r2.keyID], threshold: 2 };
      return s;
    }, [r1, r2]);
    repo.rotateRoot((s) => {
      delete s.keys[r1.keyID];
      delete s.keys[r2.keyID];
      s.keys[r3.keyID] = r3.key.toJSON();
      s.roles.root = { keyids: [r3.keyID], threshold: 1 };
      delete s.keys[keys.timestamp[0].keyID];
      s.keys[t2.keyID] = t2.key.toJSON();
      s.roles.timestamp = { keyids: [t2.keyID], threshold: 1 };
      return s;
    }, [r1, r2, r3]);
    repo.keys.timestamp = [t2];
    repo.bumpTimestamp({ version: 1 });
    repo.publish(path.join(dir, 'v3'));
    return [['v1', true], ['v3', true]];
  },
};

// Attack scenarios: a good stage, the attack, then a repaired repository.
function attack(name, build) {
  scenarios[name] = (dir) => {
    const stages = build(dir);
    return stages;
  };
}

// The common start of an attack: a valid repository published as "good".
function goodStart(dir, options = {}) {
  const keys = options.keys ?? keysOf();
  const repo = withTargets(new Repository({ keys, ...options }));
  repo.bumpTimestamp();
  repo.bumpSnapshot();
  repo.bumpTargets();
  const bytes = repo.publish(path.join(dir, 'good'));
  return { repo, keys, bytes };
}

function repaired(repo, dir, fix = () => {}) {
  fix();
  repo.bumpTargets();
  repo.bumpSnapshot();
  repo.bumpTimestamp();
  repo.publish(path.join(dir, 'repaired'));
}

const STANDARD = (stage) => [['good', true], [stage, false], ['repaired', true]];

attack('bad-signature', (dir) => {
  const { repo } = goodStart(dir);
  repo.bumpTimestamp();
  const bytes = repo.sign();
  const ts = JSON.parse(bytes.timestamp);
  const sig = ts.signatures[0].sig;
  ts.signatures[0].sig = (sig[0] === '0' ? '1' : '0') + sig.slice(1);
  repo.publish(path.join(dir, 'attack'), { timestamp: Buffer.from(JSON.stringify(ts)) });
  repaired(repo, dir);
  return STANDARD('attack');
});

attack('below-threshold', (dir) => {
  const { repo, keys } = goodStart(dir, { keys: keysOf('ed25519', { targets: 2 }), thresholds: { targets: 2 } });
  repo.bumpTargets();
  repo.bumpSnapshot();
  repo.bumpTimestamp();
  const all = keys.targets;
  repo.keys.targets = [all[0]];
  repo.publish(path.join(dir, 'attack'));
  repaired(repo, dir, () => { repo.keys.targets = all; });
  return STANDARD('attack');
});

attack('repeated-signature', (dir) => {
  const { repo, keys } = goodStart(dir, { keys: keysOf('ed25519', { targets: 2 }), thresholds: { targets: 2 } });
  repo.bumpTargets();
  repo.bumpSnapshot();
  repo.bumpTimestamp();
  const all = keys.targets;
  repo.keys.targets = [all[0]];
  const bytes = repo.sign();
  const targets = JSON.parse(bytes.targets);
  targets.signatures.push({ ...targets.signatures[0] });
  repo.publish(path.join(dir, 'attack'), { targets: Buffer.from(JSON.stringify(targets)) });
  repaired(repo, dir, () => { repo.keys.targets = all; });
  return STANDARD('attack');
});

// Root 2 lists the one targets key under two ids with threshold 2: its two
// signatures are one key's and reach no threshold of 2.
attack('key-under-two-ids', (dir) => {
  const { repo, keys } = goodStart(dir);
  const targets = keys.targets[0];
  const alias = aliasOf(targets);
  repo.rotateRoot((s) => {
    s.keys[alias.keyID] = alias.key.toJSON();
    s.roles.targets = { keyids: [targets.keyID, alias.keyID], threshold: 2 };
    return s;
  }, keys.root);
  repo.keys.targets = [targets, alias];
  repo.bumpTargets();
  repo.bumpSnapshot();
  repo.bumpTimestamp();
  repo.publish(path.join(dir, 'attack'));
  repaired(repo, dir, () => {
    const second = makeKey('ed25519');
    repo.rotateRoot((s) => {
      delete s.keys[alias.keyID];
      s.keys[second.keyID] = second.key.toJSON();
      s.roles.targets = { keyids: [targets.keyID, second.keyID], threshold: 2 };
      return s;
    }, keys.root);
    repo.keys.targets = [targets, second];
  });
  return STANDARD('attack');
});

function rootAttack(name, edit, signersOf) {
  attack(name, (dir) => {
    const { repo, keys } = goodStart(dir);
    const fresh = makeKey('ed25519');
    const saved = repo.roots.slice();
    const root = repo.root;
    repo.rotateRoot((s) => {
      s.keys[fresh.keyID] = fresh.key.toJSON();
      s.roles.root = { keyids: [fresh.keyID], threshold: 1 };
      return edit(s);
    }, signersOf(keys.root[0], fresh));
    if (!repo.roots[1]) repo.roots = [repo.roots[0], repo.roots[2]]; // served as 2.root.json
    repo.publish(path.join(dir, 'attack'));
    repo.roots = saved;
    repo.root = root;
    repaired(repo, dir, () => {
      repo.rotateRoot((s) => {
        s.keys[fresh.keyID] = fresh.key.toJSON();
        s.roles.root = { keyids: [fresh.keyID], threshold: 1 };
        return s;
      }, [keys.root[0], fresh]);
    });
    return STANDARD('attack');
  });
}
rootAttack('root-signed-by-new-only', (s) => s, (_old, fresh) => [fresh]);
rootAttack('root-signed-by-old-only', (s) => s, (old) => [old]);
rootAttack('root-version-skip', (s) => ({ ...s, version: 3 }), (old, fresh) => [old, fresh]);

attack('rollback-timestamp', (dir) => {
  const { repo, bytes } = goodStart(dir);
  repo.publish(path.join(dir, 'attack'), {
    timestamp: (() => { repo.bumpTimestamp({ version: 1 }); return repo.sign().timestamp; })(),
  });
  repo.bumpTimestamp({ version: 2 });
  repaired(repo, dir);
  void bytes;
  return STANDARD('attack');
});

// A newer timestamp that names an older snapshot.
attack('rollback-snapshot', (dir) => {
  const { repo } = goodStart(dir);
  repo.bumpTimestamp();
  repo.bumpSnapshot({ version: 1 });
  repo.publish(path.join(dir, 'attack'));
  repo.bumpSnapshot({ version: 2 });
  repaired(repo, dir);
  return STANDARD('attack');
});

// A newer snapshot that names an older targets.
attack('rollback-targets', (dir) => {
  const { repo } = goodStart(dir);
  repo.bumpTimestamp();
  repo.bumpSnapshot();
  repo.bumpTargets({ version: 1 });
  repo.publish(path.join(dir, 'attack'));
  repo.bumpTargets({ version: 2 });
  repaired(repo, dir);
  return STANDARD('attack');
});

for (const role of ['timestamp', 'snapshot', 'targets']) {
  attack(`freeze-${role}`, (dir) => {
    const { repo } = goodStart(dir);
    repo.bumpTargets(role === 'targets' ? { expires: expiresIn(-1) } : {});
    repo.bumpSnapshot(role === 'snapshot' ? { expires: expiresIn(-1) } : {});
    repo.bumpTimestamp(role === 'timestamp' ? { expires: expiresIn(-1) } : {});
    repo.publish(path.join(dir, 'attack'));
    repaired(repo, dir);
    return STANDARD('attack');
  });
}

// The final root has expired; a later root repairs it.
attack('freeze-root', (dir) => {
  const { repo, keys } = goodStart(dir);
  repo.rotateRoot((s) => ({ ...s, expires: expiresIn(-1) }), keys.root);
  repo.publish(path.join(dir, 'attack'));
  repaired(repo, dir, () => repo.rotateRoot((s) => s, keys.root));
  return STANDARD('attack');
});

// Snapshot named by the timestamp at version N, served at another version.
attack('mix-and-match-snapshot', (dir) => {
  const { repo } = goodStart(dir, { snapshotMetaHashes: false });
  repo.bumpSnapshot();
  const old = repo.sign().snapshot;
  repo.bumpSnapshot();
  repo.bumpTimestamp();
  repo.publish(path.join(dir, 'attack'), { snapshot: old });
  repaired(repo, dir);
  return STANDARD('attack');
});

attack('mix-and-match-targets', (dir) => {
  const { repo } = goodStart(dir);
  const old = repo.sign().targets; // version 2, validly signed
  repo.bumpTargets();
  repo.bumpSnapshot();
  repo.bumpTimestamp();
  repo.publish(path.join(dir, 'attack'), { targets: old });
  repaired(repo, dir);
  return STANDARD('attack');
});

// Snapshot bytes that the timestamp's hash does not cover, of the same length.
attack('snapshot-hash', (dir) => {
  const { repo } = goodStart(dir);
  repo.bumpSnapshot();
  repo.bumpTimestamp();
  const bytes = repo.sign();
  const snapshot = JSON.parse(bytes.snapshot);
  const last = snapshot.signatures[0].sig;
  snapshot.signatures[0].sig = last.slice(0, -1) + (last.endsWith('0') ? '1' : '0');
  repo.publish(path.join(dir, 'attack'), { snapshot: Buffer.from(JSON.stringify(snapshot)) });
  repaired(repo, dir);
  return STANDARD('attack');
});

attack('snapshot-length', (dir) => {
  const { repo } = goodStart(dir);
  repo.bumpSnapshot();
  repo.bumpTimestamp();
  const bytes = repo.sign();
  repo.publish(path.join(dir, 'attack'), { snapshot: Buffer.concat([bytes.snapshot, Buffer.from('  ')]) });
  repaired(repo, dir);
  return STANDARD('attack');
});

attack('endless-timestamp', (dir) => {
  const { repo } = goodStart(dir);
  repo.bumpTimestamp();
  const bytes = repo.sign();
  repo.publish(path.join(dir, 'attack'), { timestamp: Buffer.concat([bytes.timestamp, Buffer.alloc(1024 * 1024, 0x20)]) });
  repaired(repo, dir);
  return STANDARD('attack');
});

attack('endless-targets', (dir) => {
  const { repo } = goodStart(dir);
  repo.bumpTargets();
  repo.bumpSnapshot();
  repo.bumpTimestamp();
  const bytes = repo.sign();
  repo.publish(path.join(dir, 'attack'), { targets: Buffer.concat([bytes.targets, Buffer.alloc(10 * 1024 * 1024, 0x20)]) });
  repaired(repo, dir);
  return STANDARD('attack');
});

// A repository of `count` targets for the benchmark.
function large(dir, count) {
  const repo = new Repository({ keys: keysOf() });
  for (let i = 0; i < count; i++) repo.setTarget(`plugins/artifacts/p${i % 100}/v${i}/artifact.json`, `{"n":${i}}\n`);
  repo.publish(path.join(dir, 'good'));
  return [['good', true]];
}

// The files below `src` as targets (stage "good"), with the given options.
function files(dir, src, options) {
  const keys = keysOf();
  const repo = new Repository({ consistent: options.includes('consistent'), keys });
  const walk = (sub) => {
    for (const entry of fs.readdirSync(path.join(src, sub), { withFileTypes: true })) {
      const name = sub ? `${sub}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(name);
      else repo.setTarget(name, fs.readFileSync(path.join(src, name)));
    }
  };
  walk('');
  repo.bumpTimestamp();
  repo.publish(path.join(dir, 'first'));
  if (options.includes('rotated')) {
    const r1 = keys.root[0];
    const r2 = makeKey('ecdsa-sha2-nistp256');
    const t2 = makeKey('ed25519');
    repo.rotateRoot((s) => s, [r1]);
    repo.rotateRoot((s) => {
      delete s.keys[r1.keyID];
      s.keys[r2.keyID] = r2.key.toJSON();
      s.roles.root = { keyids: [r2.keyID], threshold: 1 };
      delete s.keys[keys.timestamp[0].keyID];
      s.keys[t2.keyID] = t2.key.toJSON();
      s.roles.timestamp = { keyids: [t2.keyID], threshold: 1 };
      return s;
    }, [r1, r2]);
    repo.keys.timestamp = [t2];
  }
  repo.bumpTargets();
  repo.bumpSnapshot();
  repo.bumpTimestamp();
  repo.publish(path.join(dir, 'good'));
  const stages = [['first', true], ['good', true]];
  if (options.includes('expired')) {
    repo.bumpTimestamp({ expires: expiresIn(-1) });
    repo.publish(path.join(dir, 'expired'));
    stages.push(['expired', false]);
  }
  return stages;
}

const [out, ...names] = process.argv.slice(2);
if (!out) {
  console.error('usage: node generate.mjs OUT [SCENARIO...]');
  process.exit(2);
}
const manifest = {};
if (names[0] === 'files') {
  const dir = path.join(out, 'files');
  manifest.files = files(dir, names[1], names.slice(2));
  fs.copyFileSync(path.join(dir, 'first', 'metadata', '1.root.json'), path.join(dir, 'root.json'));
} else if (names[0] === 'large') {
  const dir = path.join(out, 'large');
  const repo = large(dir, Number(names[1] ?? 10000));
  fs.copyFileSync(path.join(dir, 'good', 'metadata', '1.root.json'), path.join(dir, 'root.json'));
  manifest.large = repo;
} else {
  for (const name of names.length ? names : Object.keys(scenarios)) {
    const dir = path.join(out, name);
    manifest[name] = scenarios[name](dir);
    const first = manifest[name][0][0];
    fs.copyFileSync(path.join(dir, first, 'metadata', '1.root.json'), path.join(dir, 'root.json'));
  }
}
fs.writeFileSync(path.join(out, 'manifest.json'), JSON.stringify(manifest, null, 1));
