CREATE TABLE managed_installations (
    registry_id INTEGER PRIMARY KEY REFERENCES installations (id) ON DELETE CASCADE,
    installation_uuid TEXT NOT NULL UNIQUE,
    release_id TEXT NOT NULL,
    release_sha256 TEXT NOT NULL,
    root_path TEXT NOT NULL UNIQUE
);
