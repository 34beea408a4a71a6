#pragma once

#include "data/store/sqlite_database.h"

#include <QtCore/QString>

#include <memory>

namespace vostrel {

// The store's connection for one statement: a write that waited between lock retries may find
// its store closed meanwhile.
SqliteDatabase& liveConnection(const std::shared_ptr<SqliteDatabase>& database, const char* fileName);

} // namespace vostrel
