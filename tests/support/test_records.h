// Builders for the records many tests start from; each sets only what its name says, the rest
// keeps the record's defaults.
#pragma once

#include "config/agent_config.h"
#include "config/printer_binding.h"
#include "config/printer_config.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace vostrel::test {

// A raw TCP printer at ip:port.
PrinterConfig networkPrinter(const QString& ip, int port, std::optional<QString> mdnsHostname = std::nullopt);
// A raw TCP printer on this PC (a simulated one), at port.
PrinterConfig localPrinter(int port);

// A binding of printer to one service area, under a generated id.
PrinterBinding bindingTo(const PrinterConfig& printer, const QString& areaId = QStringLiteral("1"),
                         const QString& areaName = QStringLiteral("Cashier"));

// One network printer (10.0.0.5:9100) serving the cashier area "1".
QList<PrinterBinding> oneNetworkPrinter();

// This PC paired as the simulated venue's test agent (the simulator's default credentials) with
// the backend at serverUrl.
AgentConfig::Fields pairedFields(const QString& serverUrl, QList<PrinterBinding> bindings = {});
AgentConfig pairedConfig(const QString& serverUrl, QList<PrinterBinding> bindings = {});

} // namespace vostrel::test
