/*
 * Converts sets of print roles to and from their JSON lists, using the PrintRole wire table in
 * both directions.
 */
#include "models/print_role_set.h"

namespace vostrel::printrole {

std::optional<PrintRole> fromWire(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return tryFromWire<PrintRole>(std::string_view(utf8.constData(), size_t(utf8.size())));
}

nlohmann::ordered_json encodeSet(const PrintRoles& roles) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Walking the wire table rather than the set fixes the output order, whatever order the roles
    // were added in.
    for (const auto& [role, wire] : EnumWire<PrintRole>::values) {
        if (roles.contains(role)) {
            list.push_back(std::string(wire));
        }
    }
    return list;
}

std::optional<PrintRoles> decodeSet(const nlohmann::ordered_json& json) {
    if (!json.is_array()) {
        return std::nullopt;
    }
    PrintRoles roles;
    for (const nlohmann::ordered_json& element : json) {
        // Elements that are not text are skipped like unknown names, so [1, "receipt"] decodes to
        // a set holding only receipt.
        if (!element.is_string()) {
            continue;
        }
        if (const auto role =
                tryFromWire<PrintRole>(std::string_view(element.get_ref<const std::string&>()))) {
            roles.insert(*role);
        }
    }
    return roles;
}

} // namespace vostrel::printrole
