CREATE TABLE projects (
    id TEXT PRIMARY KEY NOT NULL,
    manifest_path TEXT UNIQUE NOT NULL,
    name TEXT NOT NULL,
    engine_version TEXT NOT NULL,
    installation_id INTEGER REFERENCES installations (id) ON DELETE SET NULL,
    favorite INTEGER NOT NULL DEFAULT 0 CHECK (favorite IN (0, 1)),
    last_launched INTEGER
);
