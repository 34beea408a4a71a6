#include "services/network/local_network_address.h"

#include "shared/logger.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkInterface>

#include <array>
#include <stdexcept>

namespace vostrel {

namespace {

std::optional<std::array<int, 4>> dottedQuad(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return std::nullopt;
    }
    std::array<int, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts.at(i);
        if (part.isEmpty() || part.size() > 3) {
            return std::nullopt;
        }
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return std::nullopt;
            }
        }
        const int value = part.toInt();
        if (value > 255) {
            return std::nullopt;
        }
        octets[size_t(i)] = value;
    }
    return octets;
}

} // namespace

QStringList localIpv4Addresses() {
    QStringList result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback()) {
                continue;
            }
            result.append(address.toString());
        }
    }
    return result;
}

std::optional<QString> privateLanAddressOf(const QStringList& addresses) {
    const auto firstMatching = [&](auto&& matches) -> std::optional<QString> {
        for (const QString& address : addresses) {
            const auto octets = dottedQuad(address);
            if (octets && matches(*octets)) {
                return address;
            }
        }
        return std::nullopt;
    };
    if (auto found = firstMatching([](const auto& o) { return o[0] == 192 && o[1] == 168; })) {
        return found;
    }
    if (auto found = firstMatching([](const auto& o) { return o[0] == 10; })) {
        return found;
    }
    return firstMatching([](const auto& o) { return o[0] == 172 && o[1] >= 16 && o[1] <= 31; });
}

std::optional<QString> privateLanAddress() {
    try {
        return privateLanAddressOf(localIpv4Addresses());
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Could not list this device network interfaces"), error);
        return std::nullopt;
    }
}

std::optional<QString> localAddressTowards(const QString& host, const QStringList& addresses) {
    const auto target = dottedQuad(host.trimmed());
    if (!target) {
        return std::nullopt;
    }
    std::optional<QString> best;
    int bestShared = 0;
    for (const QString& address : addresses) {
        const auto octets = dottedQuad(address);
        if (!octets) {
            continue;
        }
        int shared = 0;
        while (shared < 4 && (*octets)[size_t(shared)] == (*target)[size_t(shared)]) {
            ++shared;
        }
        if (shared > bestShared) {
            bestShared = shared;
            best = address;
        }
    }
    return best;
}

std::optional<QString> LocalNetworkAddress::towards(const QString& host) {
    try {
        return localAddressTowards(host, localIpv4Addresses());
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Could not list this device network interfaces"), error);
        return std::nullopt;
    }
}

} // namespace vostrel
