#include "support/test_records.h"

namespace vostrel::test {

PrinterConfig networkPrinter(const QString& ip, int port, std::optional<QString> mdnsHostname) {
    return PrinterConfig({.ip = ip, .port = port, .mdnsHostname = std::move(mdnsHostname)});
}

PrinterConfig localPrinter(int port) {
    return networkPrinter(QStringLiteral("127.0.0.1"), port);
}

PrinterBinding bindingTo(const PrinterConfig& printer, const QString& areaId, const QString& areaName) {
    return PrinterBinding({.serviceAreaId = areaId, .serviceAreaName = areaName, .printer = printer});
}

QList<PrinterBinding> oneNetworkPrinter() {
    return {bindingTo(networkPrinter(QStringLiteral("10.0.0.5"), 9100))};
}

AgentConfig::Fields pairedFields(const QString& serverUrl, QList<PrinterBinding> bindings) {
    return {.agentId = QStringLiteral("agent-sim-1"),
            .agentSecret = QStringLiteral("sim-secret-7f3a"),
            .serverUrl = serverUrl,
            .pairingKey = QStringLiteral("vr-demo-cafe"),
            .venueId = QStringLiteral("7"),
            .venueName = QStringLiteral("Demo Cafe"),
            .deviceName = QStringLiteral("Kasir 1"),
            .bindings = std::move(bindings),
            .venueSlug = QStringLiteral("demo-cafe")};
}

AgentConfig pairedConfig(const QString& serverUrl, QList<PrinterBinding> bindings) {
    return AgentConfig(pairedFields(serverUrl, std::move(bindings)));
}

} // namespace vostrel::test
