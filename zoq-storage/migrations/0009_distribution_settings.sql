ALTER TABLE settings ADD COLUMN distribution_preferences TEXT;
