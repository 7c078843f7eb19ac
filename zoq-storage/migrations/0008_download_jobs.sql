CREATE TABLE download_jobs (
    id TEXT PRIMARY KEY NOT NULL,
    request_json TEXT NOT NULL,
    release_id TEXT NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('queued', 'running', 'completed', 'failed', 'cancelled', 'interrupted')),
    cancel_requested INTEGER NOT NULL DEFAULT 0 CHECK (cancel_requested IN (0, 1)),
    attempts INTEGER NOT NULL DEFAULT 0,
    completed_archives INTEGER NOT NULL DEFAULT 0,
    total_archives INTEGER NOT NULL,
    completed_bytes INTEGER NOT NULL DEFAULT 0,
    total_bytes INTEGER NOT NULL,
    diagnostic TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX download_jobs_queue ON download_jobs (state, created_at, id);
