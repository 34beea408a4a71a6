#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace vostrel {

// This PC's IPv4 addresses other than loopback, in the order the system lists them. Throws
// std::runtime_error when the interfaces cannot be read.
QStringList localIpv4Addresses();

// The first private address: 192.168/16, then 10/8, then 172.16/12; none when there is none.
std::optional<QString> privateLanAddressOf(const QStringList& addresses);

// This PC's private LAN address; a listing failure is logged and gives none.
std::optional<QString> privateLanAddress();

// The address that shares the longest run of leading octets with host (at least the first);
// the first listed on a tie; none when host is not a dotted quad or nothing shares its first octet.
std::optional<QString> localAddressTowards(const QString& host, const QStringList& addresses);

namespace LocalNetworkAddress {
// The same, over this PC's addresses; a listing failure gives none.
std::optional<QString> towards(const QString& host);
} // namespace LocalNetworkAddress

} // namespace vostrel
