#pragma once

#include "config/config_enums.h"
#include "config/printer_binding.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// One printer of a service area as this agent registers it with the backend.
struct AreaPrinter {
    QString label;
    PrinterConnectionType connectionType = PrinterConnectionType::network;
    PrintRoles roles;
    QString printerKey;
    nlohmann::ordered_json address;
    int paperWidth = 80;
    QString profile;

    bool operator==(const AreaPrinter&) const = default;
};

// The paired agent. Immutable; the identity, secret, server, pairing key, venue and slug change
// only by pairing again, so copyWith cannot reach them.
class AgentConfig {
public:
    struct Fields {
        QString agentId;
        QString agentSecret;
        QString serverUrl;
        QString pairingKey;
        QString venueId;
        QString venueName;
        QString deviceName;
        QList<PrinterBinding> bindings;
        QString customerDisplayUrl;
        QString venueSlug;
        SecondaryDisplayMode secondaryDisplayMode = SecondaryDisplayMode::off;
        QStringList secondaryImageUrls;
        QStringList venueSecondaryImageUrls;
        SecondarySlideTransition secondarySlideTransition = SecondarySlideTransition::fade;
        int secondarySlideIntervalSeconds = 6;
        bool cashierStationsEnabled = false;

        bool operator==(const Fields&) const = default;
    };

    struct Changes {
        std::optional<QList<PrinterBinding>> bindings;
        std::optional<bool> cashierStationsEnabled;
        std::optional<QString> customerDisplayUrl;
        std::optional<QString> deviceName;
        std::optional<SecondaryDisplayMode> secondaryDisplayMode;
        std::optional<QStringList> secondaryImageUrls;
        std::optional<int> secondarySlideIntervalSeconds;
        std::optional<SecondarySlideTransition> secondarySlideTransition;
        std::optional<QStringList> venueSecondaryImageUrls;
    };

    explicit AgentConfig(Fields fields);

    AgentConfig copyWith(const Changes& changes) const;

    const QString& agentId() const { return _fields.agentId; }
    const QString& agentSecret() const { return _fields.agentSecret; }
    const QString& serverUrl() const { return _fields.serverUrl; }
    const QString& pairingKey() const { return _fields.pairingKey; }
    const QString& venueId() const { return _fields.venueId; }
    const QString& venueName() const { return _fields.venueName; }
    const QString& deviceName() const { return _fields.deviceName; }
    const QList<PrinterBinding>& bindings() const { return _fields.bindings; }
    const QString& customerDisplayUrl() const { return _fields.customerDisplayUrl; }
    const QString& venueSlug() const { return _fields.venueSlug; }
    SecondaryDisplayMode secondaryDisplayMode() const { return _fields.secondaryDisplayMode; }
    const QStringList& secondaryImageUrls() const { return _fields.secondaryImageUrls; }
    const QStringList& venueSecondaryImageUrls() const { return _fields.venueSecondaryImageUrls; }
    SecondarySlideTransition secondarySlideTransition() const { return _fields.secondarySlideTransition; }
    int secondarySlideIntervalSeconds() const { return _fields.secondarySlideIntervalSeconds; }
    bool cashierStationsEnabled() const { return _fields.cashierStationsEnabled; }

    bool isUsable() const;
    // The secret as staff may see it: its last four characters at most.
    QString maskedSecret() const;
    // The venue's POS web app on the paired server.
    std::optional<QString> posUrl() const;
    std::optional<QString> mirrorUrl() const;
    const QStringList& effectiveSecondaryImageUrls() const;
    bool hasPrintersConfigured() const;
    bool hasActivePrinters() const;
    QList<PrinterBinding> activeBindingsForArea(const QString& areaId) const;
    bool rolesApplyTo(ServiceAreaKind kind) const;
    PrintRoles rolesFor(const PrinterBinding& binding, RoleView view) const;
    std::optional<PrinterBinding> bindingForRole(const QString& areaId, PrintRole role, bool fallback = true,
                                                 RoleView view = RoleView::routing) const;
    // Area id to the roles its cashier printers advertise; empty unless cashier stations are on.
    QMap<QString, PrintRoles> cashierAreaRoles() const;
    // The receipt printer of each area that other devices of the venue may print to: network
    // printers only, since Bluetooth and Windows USB printers are reachable from this PC alone.
    QList<PrinterBinding> publishableBindings() const;
    // Area id to its active printers, for registering the areas with the backend.
    QMap<QString, QList<AreaPrinter>> areaPrinters() const;

    bool operator==(const AgentConfig&) const = default;

private:
    Fields _fields;
};

// Lower-case, trimmed, every run of characters other than a-z and 0-9 turned into one "-", no "-"
// at either end: "Warung Kopi #1" gives "warung-kopi-1".
QString slugify(const QString& text);

} // namespace vostrel
