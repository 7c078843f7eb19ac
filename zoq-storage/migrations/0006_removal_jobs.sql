CREATE TABLE removal_jobs (
    id TEXT PRIMARY KEY NOT NULL,
    registry_id INTEGER NOT NULL,
    root_path TEXT NOT NULL,
    release_id TEXT NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('pending', 'quarantined')),
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX removal_jobs_state ON removal_jobs (state);
