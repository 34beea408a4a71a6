#pragma once

namespace vostrel {

class SqliteDatabase;

// A write transaction that rolls back unless committed. It takes the write lock at its start
// (BEGIN IMMEDIATE), so a busy file shows there, where SQLite's busy timeout applies, and never
// halfway through, where SQLite would refuse at once to avoid a deadlock.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& database);
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    ~SqliteTransaction();

    void commit();

private:
    SqliteDatabase& _database;
    bool _open = true;
};

} // namespace vostrel
