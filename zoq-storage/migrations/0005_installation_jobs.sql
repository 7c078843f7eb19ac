CREATE TABLE installation_jobs (
    id TEXT PRIMARY KEY NOT NULL,
    release_id TEXT NOT NULL,
    target_json TEXT NOT NULL,
    components_json TEXT NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('pending', 'completed', 'interrupted')),
    registry_id INTEGER REFERENCES installations (id) ON DELETE SET NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX installation_jobs_state ON installation_jobs (state);
