#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <concepts>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace vostrel {

// One prepared statement, finalized when it goes. Values only ever enter through bound
// parameters (indexes from 1, as SQLite counts them); the SQL text itself is fixed by our code.
class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    SqliteStatement& bind(int index, const QString& text);
    SqliteStatement& bind(int index, qint64 number);
    // None binds NULL. Exactly an optional, so that a string expression still picks the text.
    template <typename T>
    requires std::same_as<T, std::optional<QString>> SqliteStatement& bind(int index, const T& text) {
        return text ? bind(index, *text) : bindNull(index);
    }
    SqliteStatement& bind(int index, std::optional<qint64> number);
    SqliteStatement& bindNull(int index);

    // Advances to the next row: true while there is one, false once the statement is done.
    bool step();
    // Runs a statement that returns no rows we need, to its end.
    void run();

    bool isNull(int column) const;
    qint64 int64(int column) const;
    QString text(int column) const;

private:
    friend class SqliteDatabase;
    SqliteStatement(sqlite3* database, sqlite3_stmt* statement, QString fileName);

    void check(int resultCode) const;

    sqlite3* _database = nullptr;
    sqlite3_stmt* _statement = nullptr;
    QString _fileName;
};

} // namespace vostrel
