#pragma once

#include <QtCore/QString>

namespace vostrel {

// A network printer that announced itself on the LAN.
struct DiscoveredPrinter {
    QString address;
    quint16 port = 9100;
    // The host name of its service record, without ".local".
    QString target;
    // The bare instance label of its pointer record ("EPSON TM-T88VI"), without the service type.
    QString serviceName;

    bool operator==(const DiscoveredPrinter&) const = default;
};

} // namespace vostrel
