#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace vostrel {

// The record types the printer browse asks for.
enum class DnsType : quint16 { a = 1, ptr = 12, srv = 33 };

// One resource record of an answer, with the data of the types we read decoded. Names are kept as
// their labels: an mDNS instance label may itself hold dots ("Kitchen v1.2").
struct DnsRecord {
    QStringList name;
    quint16 type = 0;
    quint32 ttl = 0;
    // ptr: the pointed-to name; srv: the target host.
    QStringList target;
    // srv only.
    quint16 port = 0;
    // a only: dotted IPv4 text.
    QString address;
};

struct DnsMessage {
    quint16 id = 0;
    bool isResponse = false;
    // Answers, then authority and additional records, in wire order; the additional records are
    // what lets one answer carry a whole PTR → SRV → A chain.
    QList<DnsRecord> records;
};

// A standard query for one name and type, uncompressed.
QByteArray encodeDnsQuery(quint16 id, const QStringList& name, DnsType type);

// Reads a DNS message, following compression pointers only backwards so that a crafted message
// cannot loop. None for a message that is malformed anywhere in its header or records; records of
// types we do not read are kept with only their name, type and ttl.
std::optional<DnsMessage> parseDnsMessage(const QByteArray& bytes);

// "printer.local." and "printer.local" both give {"printer", "local"}.
QStringList dnsLabels(const QString& dottedName);
// Lower-case comparison, as DNS names compare.
bool sameDnsName(const QStringList& a, const QStringList& b);

} // namespace vostrel
