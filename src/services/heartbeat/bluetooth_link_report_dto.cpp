#include "services/heartbeat/bluetooth_link_report_dto.h"

#include "config/agent_config.h"
#include "models/wire_json.h"

namespace vostrel {

namespace {

std::optional<QString> nonEmpty(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QDateTime> validTime(const std::optional<QDateTime>& time) {
    if (!time || !time->isValid()) {
        return std::nullopt;
    }
    return time;
}

} // namespace

QString bluetoothLinkStatusWire(BluetoothLinkStatus status) {
    switch (status) {
    case BluetoothLinkStatus::ready:
        return QStringLiteral("ready");
    case BluetoothLinkStatus::reconnecting:
        return QStringLiteral("reconnecting");
    case BluetoothLinkStatus::unreachable:
        return QStringLiteral("unreachable");
    case BluetoothLinkStatus::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

BluetoothLinkReportDto BluetoothLinkReportDto::of(const PrinterConfig& printer,
                                                  const std::optional<BluetoothLinkReading>& link) {
    BluetoothLinkReportDto report;
    report.address = nonEmpty(printer.btAddress());
    report.name = nonEmpty(printer.btName());
    if (link) {
        report.status = link->status;
        report.since = validTime(link->since);
        report.lastOkAt = validTime(link->lastOkAt);
    }
    return report;
}

nlohmann::ordered_json BluetoothLinkReportDto::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (const std::optional<QString> text = nonEmpty(address)) {
        json["address"] = text->toStdString();
    }
    if (const std::optional<QString> text = nonEmpty(name)) {
        json["name"] = text->toStdString();
    }
    json["state"] = bluetoothLinkStatusWire(status.value_or(BluetoothLinkStatus::unknown)).toStdString();
    if (const std::optional<QDateTime> time = validTime(since)) {
        json["since"] = wirejson::utcIsoText(*time).toStdString();
    }
    if (const std::optional<QDateTime> time = validTime(lastOkAt)) {
        json["last_ok_at"] = wirejson::utcIsoText(*time).toStdString();
    }
    return json;
}

QList<BluetoothLinkReportDto> bluetoothLinkReports(const AgentConfig& config,
                                                   const QHash<QString, BluetoothLinkReading>& linkStates) {
    QList<QString> deviceKeys;
    QHash<QString, PrinterConfig> printers;
    for (const PrinterBinding& binding : config.bindings()) {
        const PrinterConfig& printer = binding.printer();
        if (!binding.isActive() || printer.connectionType() != PrinterConnectionType::bluetooth) {
            continue;
        }
        const QString deviceKey = printer.deviceKey();
        if (!printers.contains(deviceKey)) {
            deviceKeys.append(deviceKey);
        }
        printers.insert(deviceKey, printer);
    }

    QList<BluetoothLinkReportDto> reports;
    for (const QString& deviceKey : deviceKeys) {
        const auto found = linkStates.constFind(deviceKey);
        const std::optional<BluetoothLinkReading> link =
            found == linkStates.cend() ? std::nullopt : std::optional<BluetoothLinkReading>(found.value());
        reports.append(BluetoothLinkReportDto::of(printers.value(deviceKey), link));
    }
    return reports;
}

} // namespace vostrel
