#include "shared/diagnostic_line_dto.h"

namespace vostrel {

namespace {

QString stringMember(const nlohmann::ordered_json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string()) {
        return {};
    }
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

QString diagnosticLineLevelWire(DiagnosticLineLevel level) {
    switch (level) {
    case DiagnosticLineLevel::debug:
        return QStringLiteral("debug");
    case DiagnosticLineLevel::info:
        return QStringLiteral("info");
    case DiagnosticLineLevel::warning:
        return QStringLiteral("warning");
    case DiagnosticLineLevel::error:
        return QStringLiteral("error");
    }
    return QStringLiteral("debug");
}

DiagnosticLineLevel diagnosticLineLevelFromWire(const QString& wire) {
    for (const auto level :
         {DiagnosticLineLevel::info, DiagnosticLineLevel::warning, DiagnosticLineLevel::error}) {
        if (wire == diagnosticLineLevelWire(level)) {
            return level;
        }
    }
    return DiagnosticLineLevel::debug;
}

DiagnosticLineLevel diagnosticLineLevelFor(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return DiagnosticLineLevel::debug;
    case LogLevel::info:
        return DiagnosticLineLevel::info;
    case LogLevel::warning:
        return DiagnosticLineLevel::warning;
    case LogLevel::error:
        return DiagnosticLineLevel::error;
    }
    return DiagnosticLineLevel::error;
}

nlohmann::ordered_json DiagnosticLineDto::toJson() const {
    nlohmann::ordered_json json;
    json["at"] = at.toUTC().toString(Qt::ISODateWithMs).toStdString();
    json["level"] = diagnosticLineLevelWire(level).toStdString();
    json["text"] = text.toStdString();
    return json;
}

DiagnosticLineDto DiagnosticLineDto::fromJson(const nlohmann::ordered_json& json) {
    DiagnosticLineDto line;
    line.at = QDateTime::fromString(stringMember(json, "at"), Qt::ISODateWithMs);
    line.level = diagnosticLineLevelFromWire(stringMember(json, "level"));
    line.text = stringMember(json, "text");
    return line;
}

} // namespace vostrel
