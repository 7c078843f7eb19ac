CREATE TABLE installations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    binary_dir TEXT NOT NULL UNIQUE,
    sdk_root TEXT,
    is_default INTEGER NOT NULL DEFAULT 0 CHECK (is_default IN (0, 1))
);
CREATE UNIQUE INDEX installations_one_default ON installations (is_default) WHERE is_default = 1;
