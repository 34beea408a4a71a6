-- vostrel_agent_outbox.db as the first build wrote it: schema version 1.
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS offline_prints (idempotency_key TEXT PRIMARY KEY, service_area_id TEXT NOT NULL, order_id INTEGER, label TEXT, printed_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS idx_outbox_printed_at ON offline_prints(printed_at);
PRAGMA user_version = 1;
INSERT INTO offline_prints (idempotency_key, service_area_id, order_id, label, printed_at) VALUES ('filed-before', '7', 42, 'Table 4', 1700000000000);
