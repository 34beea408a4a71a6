#pragma once

#include "data/store/sqlite_database.h"
#include "data/store/sqlite_store_options.h"

#include <QtCore/QString>

#include <memory>
#include <string_view>
#include <vector>

namespace vostrel {

// Opens one of the agent's database files in directory (created when missing), configured for
// durable commits and the busy timeout, with the schema statements applied and the schema version
// set to 1 when the file is new.
// A file that proves to be damaged is moved aside under a timestamped name, logged as an error,
// and replaced by a fresh one: the agent cannot print without its stores, and a restart would
// only meet the same file again. Any other failure throws SqliteException.
std::unique_ptr<SqliteDatabase> openStoreDatabase(const QString& directory, const QString& fileName,
                                                  const std::vector<std::string_view>& schema,
                                                  const SqliteStoreOptions& options);

} // namespace vostrel
