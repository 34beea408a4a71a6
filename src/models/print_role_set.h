// The print roles as sets: how a set of roles travels in JSON. The role of one job is
// printRoleForJob (print_job.h).
#pragma once

#include "shared/printer_enums.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel::printrole {

// The role whose wire value is exactly text; none otherwise.
std::optional<PrintRole> fromWire(const QString& text);

// The wire values of roles, always "receipt" before "table_qr" whatever order they were added in.
nlohmann::ordered_json encodeSet(const PrintRoles& roles);

// None when json is not a list; otherwise the known roles in it, unknown elements skipped. An empty
// list is an empty set, which says something different from none.
std::optional<PrintRoles> decodeSet(const nlohmann::ordered_json& json);

} // namespace vostrel::printrole
