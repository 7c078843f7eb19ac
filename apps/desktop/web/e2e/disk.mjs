// Builds and projects on disk, as the real back end discovers and imports
// them: a source checkout of version 1.2.3 with small executable scripts for
// tools, and zoqProject manifests made for 1.2.3.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

/** A checkout under `root` with one binary directory per configuration; returns those directories. */
export async function writeBuilds(root, configurations = { Dev: ['zoqEditor.exe'] }) {
  await mkdir(join(root, 'Data'), { recursive: true });
  await writeFile(join(root, 'version.txt'), '1.2.3\n');
  const directories = {};
  for (const [configuration, tools] of Object.entries(configurations)) {
    const bin = join(root, 'Output', 'Bin', configuration);
    await mkdir(bin, { recursive: true });
    for (const tool of tools) await writeFile(join(bin, tool), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    directories[configuration] = bin;
  }
  return directories;
}

/** A project directory `directory` whose manifest has this id and name. */
export async function writeProject(directory, id, name) {
  await mkdir(directory, { recursive: true });
  await writeFile(
    join(directory, 'zoqProject'),
    `Project {\n  unsigned_int32 %FormatVersion{1}\n  string %ID{"${id}"}\n  unsigned_int32 %EngineVersion{1,2,3}\n` +
      `  string %Name{"${name}"}\n}\n`,
  );
}
