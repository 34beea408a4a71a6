#include "config/agent_config.h"

#include <algorithm>

namespace vostrel {

AgentConfig::AgentConfig(Fields fields)
    : _fields(std::move(fields)) {
}

AgentConfig AgentConfig::copyWith(const Changes& changes) const {
    Fields fields = _fields;
    if (changes.bindings.has_value()) {
        fields.bindings = *changes.bindings;
    }
    if (changes.cashierStationsEnabled.has_value()) {
        fields.cashierStationsEnabled = *changes.cashierStationsEnabled;
    }
    if (changes.customerDisplayUrl.has_value()) {
        fields.customerDisplayUrl = *changes.customerDisplayUrl;
    }
    if (changes.deviceName.has_value()) {
        fields.deviceName = *changes.deviceName;
    }
    if (changes.secondaryDisplayMode.has_value()) {
        fields.secondaryDisplayMode = *changes.secondaryDisplayMode;
    }
    if (changes.secondaryImageUrls.has_value()) {
        fields.secondaryImageUrls = *changes.secondaryImageUrls;
    }
    if (changes.secondarySlideIntervalSeconds.has_value()) {
        fields.secondarySlideIntervalSeconds = *changes.secondarySlideIntervalSeconds;
    }
    if (changes.secondarySlideTransition.has_value()) {
        fields.secondarySlideTransition = *changes.secondarySlideTransition;
    }
    if (changes.venueSecondaryImageUrls.has_value()) {
        fields.venueSecondaryImageUrls = *changes.venueSecondaryImageUrls;
    }
    return AgentConfig(std::move(fields));
}

bool AgentConfig::isUsable() const {
    return !_fields.agentId.isEmpty() && !_fields.agentSecret.isEmpty() && !_fields.serverUrl.isEmpty();
}

QString AgentConfig::maskedSecret() const {
    const QString& secret = _fields.agentSecret;
    if (secret.size() < 5) {
        return QStringLiteral("••••");
    }
    return QStringLiteral("••••••••") + secret.right(4);
}

std::optional<QString> AgentConfig::posUrl() const {
    if (_fields.serverUrl.isEmpty()) {
        return std::nullopt;
    }
    const QString slug = _fields.venueSlug.isEmpty() ? slugify(_fields.venueName) : _fields.venueSlug;
    if (slug.isEmpty()) {
        return std::nullopt;
    }
    QString base = _fields.serverUrl;
    if (base.endsWith(u'/')) {
        base.chop(1);
    }
    return base + u'/' + slug + QStringLiteral("/pos");
}

std::optional<QString> AgentConfig::mirrorUrl() const {
    if (_fields.customerDisplayUrl.isEmpty()) {
        return std::nullopt;
    }
    return _fields.customerDisplayUrl;
}

const QStringList& AgentConfig::effectiveSecondaryImageUrls() const {
    return _fields.secondaryImageUrls.isEmpty() ? _fields.venueSecondaryImageUrls
                                                : _fields.secondaryImageUrls;
}

bool AgentConfig::hasPrintersConfigured() const {
    return !_fields.bindings.isEmpty();
}

bool AgentConfig::hasActivePrinters() const {
    return std::any_of(_fields.bindings.cbegin(), _fields.bindings.cend(),
                       [](const PrinterBinding& binding) { return binding.isActive(); });
}

QList<PrinterBinding> AgentConfig::activeBindingsForArea(const QString& areaId) const {
    QList<PrinterBinding> active;
    for (const PrinterBinding& binding : _fields.bindings) {
        if (binding.isActive() && binding.serviceAreaId() == areaId) {
            active.append(binding);
        }
    }
    return active;
}

bool AgentConfig::rolesApplyTo(ServiceAreaKind kind) const {
    return _fields.cashierStationsEnabled && kind == ServiceAreaKind::cashier;
}

PrintRoles AgentConfig::rolesFor(const PrinterBinding& binding, RoleView view) const {
    if (!_fields.cashierStationsEnabled) {
        return allPrintRoles();
    }
    if (view == RoleView::routing) {
        // An area with a single printer must still get every kind of print.
        const QList<PrinterBinding> active = activeBindingsForArea(binding.serviceAreaId());
        if (active.size() == 1 && active.first().id() == binding.id()) {
            return allPrintRoles();
        }
    }
    return binding.roles();
}

std::optional<PrinterBinding> AgentConfig::bindingForRole(const QString& areaId, PrintRole role,
                                                          bool fallback, RoleView view) const {
    const QList<PrinterBinding> active = activeBindingsForArea(areaId);
    const auto firstWith = [&](PrintRole wanted) -> std::optional<PrinterBinding> {
        for (const PrinterBinding& binding : active) {
            if (rolesFor(binding, view).contains(wanted)) {
                return binding;
            }
        }
        return std::nullopt;
    };
    if (auto match = firstWith(role)) {
        return match;
    }
    if (!fallback) {
        return std::nullopt;
    }
    if (auto receipt = firstWith(PrintRole::receipt)) {
        return receipt;
    }
    if (!active.isEmpty()) {
        return active.first();
    }
    return std::nullopt;
}

QMap<QString, PrintRoles> AgentConfig::cashierAreaRoles() const {
    QMap<QString, PrintRoles> areaRoles;
    if (!_fields.cashierStationsEnabled) {
        return areaRoles;
    }
    for (const PrinterBinding& binding : _fields.bindings) {
        if (!binding.isActive() || binding.serviceAreaKind() != ServiceAreaKind::cashier) {
            continue;
        }
        areaRoles[binding.serviceAreaId()].merge(rolesFor(binding, RoleView::advertised));
    }
    return areaRoles;
}

QList<PrinterBinding> AgentConfig::publishableBindings() const {
    QStringList areas;
    for (const PrinterBinding& binding : _fields.bindings) {
        if (binding.isActive() && !areas.contains(binding.serviceAreaId())) {
            areas.append(binding.serviceAreaId());
        }
    }
    QList<PrinterBinding> publishable;
    for (const QString& area : areas) {
        const auto binding = bindingForRole(area, PrintRole::receipt, false, RoleView::advertised);
        if (binding.has_value() && binding->printer().connectionType() == PrinterConnectionType::network) {
            publishable.append(*binding);
        }
    }
    return publishable;
}

QMap<QString, QList<AreaPrinter>> AgentConfig::areaPrinters() const {
    QMap<QString, QList<AreaPrinter>> printers;
    for (const PrinterBinding& binding : _fields.bindings) {
        if (!binding.isActive()) {
            continue;
        }
        const PrinterConfig& printer = binding.printer();
        printers[binding.serviceAreaId()].append(AreaPrinter{
            .label = printer.displayTarget(),
            .connectionType = printer.connectionType(),
            .roles = rolesFor(binding, RoleView::advertised),
            .printerKey = printerServerKey(printer, _fields.agentId),
            .address = printerServerAddress(printer),
            .paperWidth = printer.paperWidth(),
            .profile = wireString(printer.profile()),
        });
    }
    return printers;
}

QString slugify(const QString& text) {
    const QString lowered = text.toLower().trimmed();
    QString slug;
    slug.reserve(lowered.size());
    bool inRun = false;
    for (const QChar ch : lowered) {
        const char16_t c = ch.unicode();
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            slug.append(ch);
            inRun = false;
        } else if (!inRun) {
            slug.append(u'-');
            inRun = true;
        }
    }
    while (slug.startsWith(u'-')) {
        slug.remove(0, 1);
    }
    while (slug.endsWith(u'-')) {
        slug.chop(1);
    }
    return slug;
}

} // namespace vostrel
