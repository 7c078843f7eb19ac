CREATE TABLE removal_jobs_new (
    id TEXT PRIMARY KEY NOT NULL,
    registry_id INTEGER NOT NULL,
    root_path TEXT NOT NULL,
    release_id TEXT NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('pending', 'quarantined', 'restoring', 'restored', 'purging', 'purged')),
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
    purge_paths_json TEXT
);
INSERT INTO removal_jobs_new (id, registry_id, root_path, release_id, state, created_at, updated_at)
SELECT id, registry_id, root_path, release_id, state, created_at, updated_at FROM removal_jobs;
DROP TABLE removal_jobs;
ALTER TABLE removal_jobs_new RENAME TO removal_jobs;
CREATE INDEX removal_jobs_state ON removal_jobs (state);
