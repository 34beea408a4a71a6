-- vostrel_agent.db as the first build wrote it: schema version 1, printed marks only.
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS printed_jobs (idempotency_key TEXT PRIMARY KEY, job_uuid TEXT NOT NULL, printed_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS idx_printed_at ON printed_jobs(printed_at);
PRAGMA user_version = 1;
INSERT INTO printed_jobs (idempotency_key, job_uuid, printed_at) VALUES ('printed-before', 'uuid-printed', 1700000000000);
