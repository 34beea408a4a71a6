-- vostrel_agent.db as the build that added print attempts wrote a new file: still schema version 1,
-- with the attempts table (no outcome columns yet). 'stopped-before' is a print the agent was
-- killed in the middle of.
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS printed_jobs (idempotency_key TEXT PRIMARY KEY, job_uuid TEXT NOT NULL, printed_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS idx_printed_at ON printed_jobs(printed_at);
CREATE TABLE IF NOT EXISTS print_attempts (idempotency_key TEXT PRIMARY KEY, job_uuid TEXT NOT NULL, started_at INTEGER NOT NULL);
PRAGMA user_version = 1;
INSERT INTO printed_jobs (idempotency_key, job_uuid, printed_at) VALUES ('printed-before', 'uuid-printed', 1700000000000);
INSERT INTO print_attempts (idempotency_key, job_uuid, started_at) VALUES ('stopped-before', 'uuid-stopped', 1700000002000);
