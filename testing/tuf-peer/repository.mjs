// A TUF repository written with @tufjs/models: keys of three schemes, roles,
// versioned roots, and publishing of one state into a directory with the
// layout that clients expect (metadata/ and targets/).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { canonicalize } from '@tufjs/canonical-json';
import { Key, Metadata, MetaFile, Root, Signature, Snapshot, TargetFile, Targets, Timestamp } from '@tufjs/models';

const DAY = 24 * 3600 * 1000;

// The library writes the targets map by re-spreading it once per entry, which
// is quadratic; this writes the same JSON in one pass so repositories of many
// thousand targets sign in seconds.
Targets.prototype.toJSON = function toJSON() {
  const targets = {};
  for (const [name, target] of Object.entries(this.targets)) targets[name] = target.toJSON();
  const json = {
    _type: this.type, spec_version: this.specVersion, version: this.version, expires: this.expires, targets,
    ...this.unrecognizedFields,
  };
  if (this.delegations) json.delegations = this.delegations.toJSON();
  return json;
};

export function expiresIn(days) {
  return new Date(Date.now() + days * DAY).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const sha512 = (bytes) => crypto.createHash('sha512').update(bytes).digest('hex');

// A signing key; the key id is the SHA-256 of the canonical key object,
// `extra` fields (such as keyid_hash_algorithms) included, as real
// repositories compute it.
export function makeKey(scheme, extra = {}) {
  let keyType, keyVal, sign;
  if (scheme === 'ed25519') {
    const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
    const raw = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32);
    keyType = 'ed25519';
    keyVal = { public: raw.toString('hex') };
    sign = (data) => crypto.sign(null, data, privateKey);
  } else if (scheme === 'ecdsa-sha2-nistp256') {
    const { publicKey, privateKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
    keyType = 'ecdsa';
    keyVal = { public: publicKey.export({ format: 'pem', type: 'spki' }) };
    sign = (data) => crypto.sign('sha256', data, privateKey);
  } else if (scheme === 'rsassa-pss-sha256') {
    const { publicKey, privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
    keyType = 'rsa';
    keyVal = { public: publicKey.export({ format: 'pem', type: 'spki' }) };
    sign = (data) =>
      crypto.sign('sha256', data, { key: privateKey, padding: crypto.constants.RSA_PKCS1_PSS_PADDING, saltLength: 32 });
  } else {
    throw new Error(`unknown scheme ${scheme}`);
  }
  const keyID = sha256(canonicalize({ keytype: keyType, scheme, keyval: keyVal, ...extra }));
  const key = new Key({ keyID, keyType, scheme, keyVal, unrecognizedFields: extra });
  return { key, keyID, signer: (data) => new Signature({ keyID, sig: sign(data).toString('hex') }) };
}

// The same key under a second key id: it signs under that id.
export function aliasOf(k) {
  const keyID = sha256(`alias of ${k.keyID}`);
  const { keyType, scheme, keyVal, unrecognizedFields } = k.key;
  const key = new Key({ keyID, keyType, scheme, keyVal, unrecognizedFields });
  return { key, keyID, signer: (data) => new Signature({ keyID, sig: k.signer(data).sig }) };
}

// The repository's state. Roles are edited in place; `publish` signs what
// changed and writes the whole repository.
export class Repository {
  constructor({ consistent = false, keys, thresholds = {}, snapshotMetaHashes = true, targetsMetaHashes = false }) {
    this.consistent = consistent;
    this.keys = keys; // role -> [key]
    this.snapshotMetaHashes = snapshotMetaHashes;
    this.targetsMetaHashes = targetsMetaHashes;
    this.files = new Map();
    this.roots = []; // bytes of every root version, index = version - 1
    const root = new Root({ version: 1, specVersion: '1.0.31', expires: expiresIn(365), consistentSnapshot: consistent });
    for (const role of ['root', 'timestamp', 'snapshot', 'targets']) {
      for (const k of keys[role]) root.addKey(k.key, role);
      root.roles[role] = new root.roles[role].constructor({ keyIDs: root.roles[role].keyIDs, threshold: thresholds[role] ?? 1 });
    }
    this.root = new Metadata(root);
    this.targets = new Metadata(new Targets({ version: 1, specVersion: '1.0.31', expires: expiresIn(365) }));
    this.snapshot = new Metadata(new Snapshot({ version: 1, specVersion: '1.0.31', expires: expiresIn(365) }));
    this.timestamp = new Metadata(new Timestamp({ version: 1, specVersion: '1.0.31', expires: expiresIn(365) }));
    this.signRoot(keys.root);
  }

  // Signs the current root with `signers` and records it as its version.
  signRoot(signers) {
    this.root.signatures = {};
    for (const s of signers) this.root.sign(s.signer, true);
    this.roots[this.root.signed.version - 1] = Buffer.from(JSON.stringify(this.root.toJSON()));
  }

  // Replaces the root by a new version built from `edit` (which receives the
  // JSON of signed and returns it), signed by `signers`.
  rotateRoot(edit, signers) {
    const signed = this.root.signed.toJSON();
    signed.version = this.root.signed.version + 1;
    signed.expires = expiresIn(365);
    this.root = new Metadata(Root.fromJSON(edit(signed)));
    this.signRoot(signers);
  }

  setTarget(name, content) {
    const bytes = Buffer.from(content);
    this.files.set(name, bytes);
    this.targets.signed.targets[name] = new TargetFile({
      path: name, length: bytes.length, hashes: { sha256: sha256(bytes), sha512: sha512(bytes) },
    });
  }

  static bump(md, { version, expires } = {}) {
    const json = md.signed.toJSON();
    json.version = version ?? md.signed.version + 1;
    json.expires = expires ?? expiresIn(365);
    return json;
  }

  // The target files carry over as they are: reading the map back through
  // the library is quadratic as well.
  bumpTargets(opts) {
    const json = Repository.bump(this.targets, opts);
    json.targets = {};
    const next = Targets.fromJSON(json);
    next.targets = { ...this.targets.signed.targets };
    this.targets = new Metadata(next);
  }
  bumpSnapshot(opts) {
    this.snapshot = new Metadata(Snapshot.fromJSON(Repository.bump(this.snapshot, opts)));
  }
  bumpTimestamp(opts) {
    this.timestamp = new Metadata(Timestamp.fromJSON(Repository.bump(this.timestamp, opts)));
  }

  static serialize(md, signers) {
    md.signatures = {};
    for (const s of signers) md.sign(s.signer, true);
    return Buffer.from(JSON.stringify(md.toJSON()));
  }

  // Signs targets, then snapshot over it, then timestamp over that. Returns
  // the bytes of each role, so callers can keep old versions for attacks.
  sign() {
    const targets = Repository.serialize(this.targets, this.keys.targets);
    const targetsMeta = { version: this.targets.signed.version };
    if (this.targetsMetaHashes) Object.assign(targetsMeta, { length: targets.length, hashes: { sha256: sha256(targets) } });
    this.snapshot.signed.meta['targets.json'] = new MetaFile(targetsMeta);
    const snapshot = Repository.serialize(this.snapshot, this.keys.snapshot);
    const snapshotMeta = { version: this.snapshot.signed.version };
    if (this.snapshotMetaHashes) Object.assign(snapshotMeta, { length: snapshot.length, hashes: { sha256: sha256(snapshot) } });
    this.timestamp.signed.snapshotMeta = new MetaFile(snapshotMeta);
    const timestamp = Repository.serialize(this.timestamp, this.keys.timestamp);
    return { targets, snapshot, timestamp, root: this.roots[this.roots.length - 1] };
  }

  // Writes `dir`/metadata and `dir`/targets; `override` replaces the bytes of
  // role files after signing (attacks).
  publish(dir, override = {}) {
    const bytes = { ...this.sign(), ...override };
    const meta = path.join(dir, 'metadata');
    fs.mkdirSync(meta, { recursive: true });
    this.roots.forEach((b, i) => b && fs.writeFileSync(path.join(meta, `${i + 1}.root.json`), b));
    fs.writeFileSync(path.join(meta, 'root.json'), bytes.root);
    fs.writeFileSync(path.join(meta, 'timestamp.json'), bytes.timestamp);
    const sv = this.snapshot.signed.version;
    const tv = this.targets.signed.version;
    fs.writeFileSync(path.join(meta, this.consistent ? `${sv}.snapshot.json` : 'snapshot.json'), bytes.snapshot);
    fs.writeFileSync(path.join(meta, this.consistent ? `${tv}.targets.json` : 'targets.json'), bytes.targets);
    for (const [name, content] of this.files) {
      const file = this.consistent
        ? path.join(path.dirname(name), `${sha256(content)}.${path.basename(name)}`)
        : name;
      const full = path.join(dir, 'targets', file);
      fs.mkdirSync(path.dirname(full), { recursive: true });
      fs.writeFileSync(full, override.files?.[name] ?? content);
    }
    return bytes;
  }
}
