#pragma once

#include "data/store/sqlite_database.h"
#include "data/store/sqlite_store_options.h"

#include <QtCore/QString>

#include <memory>
#include <string_view>
#include <vector>

namespace vostrel {

// The statements that bring one store's file from the schema version before to the next.
using SchemaStep = std::vector<std::string_view>;

// Opens one of the agent's database files in directory (created when missing), configured for
// durable commits and the busy timeout, and brings it to the newest schema through its ladder:
// ladder[n] takes a file from version n (0: a new file) to n + 1, each step in a transaction of its
// own, so that a file is always at one version whole. A file from a newer build is used as it is
// (every step only adds) and logged as a warning.
// A file that proves to be damaged is moved aside under a timestamped name, logged as an error,
// and replaced by a fresh one: the agent cannot print without its stores, and a restart would
// only meet the same file again. Any other failure throws SqliteException.
std::unique_ptr<SqliteDatabase> openStoreDatabase(const QString& directory, const QString& fileName,
                                                  const std::vector<SchemaStep>& ladder,
                                                  const SqliteStoreOptions& options);

} // namespace vostrel
