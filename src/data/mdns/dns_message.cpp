#include "data/mdns/dns_message.h"

#include <QtCore/QtEndian>

namespace vostrel {

namespace {

constexpr int kHeaderSize = 12;
constexpr int kMaxLabel = 63;
constexpr int kMaxName = 255;
constexpr quint8 kPointerBits = 0xC0;

class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : _bytes(bytes) {}

    bool has(qsizetype count) const { return _at >= 0 && count >= 0 && _at + count <= _bytes.size(); }
    qsizetype at() const { return _at; }
    void seek(qsizetype at) { _at = at; }

    std::optional<quint16> u16() {
        if (!has(2)) {
            return std::nullopt;
        }
        const auto value = qFromBigEndian<quint16>(_bytes.constData() + _at);
        _at += 2;
        return value;
    }

    std::optional<quint32> u32() {
        if (!has(4)) {
            return std::nullopt;
        }
        const auto value = qFromBigEndian<quint32>(_bytes.constData() + _at);
        _at += 4;
        return value;
    }

    // A name at the current position; leaves the position after the name's own bytes (after the
    // first pointer when compressed).
    std::optional<QStringList> name() {
        QStringList labels;
        qsizetype position = _at;
        std::optional<qsizetype> resumeAt;
        int wireLength = 1;
        while (true) {
            if (position < 0 || position >= _bytes.size()) {
                return std::nullopt;
            }
            const auto length = static_cast<quint8>(_bytes[position]);
            if ((length & kPointerBits) == kPointerBits) {
                if (position + 1 >= _bytes.size()) {
                    return std::nullopt;
                }
                const qsizetype to =
                    ((length & ~kPointerBits) << 8) | static_cast<quint8>(_bytes[position + 1]);
                // Only backwards, and only to where nothing of this name was read yet: no loops.
                if (to >= position) {
                    return std::nullopt;
                }
                if (!resumeAt) {
                    resumeAt = position + 2;
                }
                position = to;
                continue;
            }
            if ((length & kPointerBits) != 0 || length > kMaxLabel) {
                return std::nullopt;
            }
            if (length == 0) {
                _at = resumeAt.value_or(position + 1);
                return labels;
            }
            if (position + 1 + length > _bytes.size()) {
                return std::nullopt;
            }
            wireLength += length + 1;
            if (wireLength > kMaxName) {
                return std::nullopt;
            }
            labels.append(QString::fromUtf8(_bytes.constData() + position + 1, length));
            position += 1 + length;
        }
    }

private:
    const QByteArray& _bytes;
    qsizetype _at = 0;
};

std::optional<DnsRecord> readRecord(Reader& reader) {
    DnsRecord record;
    auto name = reader.name();
    auto type = reader.u16();
    auto klass = reader.u16();
    auto ttl = reader.u32();
    auto length = reader.u16();
    if (!name || !type || !klass || !ttl || !length || !reader.has(*length)) {
        return std::nullopt;
    }
    record.name = *name;
    record.type = *type;
    record.ttl = *ttl;
    const qsizetype start = reader.at();
    const qsizetype end = start + *length;
    switch (*type) {
    case quint16(DnsType::a): {
        if (*length != 4) {
            return std::nullopt;
        }
        auto address = reader.u32();
        record.address = QStringLiteral("%1.%2.%3.%4")
                             .arg((*address >> 24) & 0xFF)
                             .arg((*address >> 16) & 0xFF)
                             .arg((*address >> 8) & 0xFF)
                             .arg(*address & 0xFF);
        break;
    }
    case quint16(DnsType::ptr): {
        auto target = reader.name();
        if (!target || reader.at() > end) {
            return std::nullopt;
        }
        record.target = *target;
        break;
    }
    case quint16(DnsType::srv): {
        auto priority = reader.u16();
        auto weight = reader.u16();
        auto port = reader.u16();
        if (!priority || !weight || !port) {
            return std::nullopt;
        }
        auto target = reader.name();
        if (!target || reader.at() > end) {
            return std::nullopt;
        }
        record.port = *port;
        record.target = *target;
        break;
    }
    default:
        break;
    }
    reader.seek(end);
    return record;
}

} // namespace

QByteArray encodeDnsQuery(quint16 id, const QStringList& name, DnsType type) {
    QByteArray bytes(kHeaderSize, '\0');
    qToBigEndian<quint16>(id, bytes.data());
    qToBigEndian<quint16>(1, bytes.data() + 4);
    for (const QString& label : name) {
        const QByteArray text = label.toUtf8().left(kMaxLabel);
        bytes.append(char(text.size()));
        bytes.append(text);
    }
    bytes.append('\0');
    char tail[4];
    qToBigEndian<quint16>(quint16(type), tail);
    qToBigEndian<quint16>(1, tail + 2);
    bytes.append(tail, sizeof tail);
    return bytes;
}

std::optional<DnsMessage> parseDnsMessage(const QByteArray& bytes) {
    Reader reader(bytes);
    auto id = reader.u16();
    auto flags = reader.u16();
    auto questions = reader.u16();
    auto answers = reader.u16();
    auto authority = reader.u16();
    auto additional = reader.u16();
    if (!additional) {
        return std::nullopt;
    }
    DnsMessage message;
    message.id = *id;
    message.isResponse = (*flags & 0x8000) != 0;
    for (int i = 0; i < *questions; ++i) {
        auto name = reader.name();
        auto type = reader.u16();
        auto klass = reader.u16();
        if (!name || !type || !klass) {
            return std::nullopt;
        }
    }
    const int recordCount = int(*answers) + int(*authority) + int(*additional);
    for (int i = 0; i < recordCount; ++i) {
        auto record = readRecord(reader);
        if (!record) {
            return std::nullopt;
        }
        message.records.append(std::move(*record));
    }
    return message;
}

QStringList dnsLabels(const QString& dottedName) {
    QStringList labels = dottedName.split(u'.');
    while (!labels.isEmpty() && labels.last().isEmpty()) {
        labels.removeLast();
    }
    return labels;
}

bool sameDnsName(const QStringList& a, const QStringList& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].compare(b[i], Qt::CaseInsensitive) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace vostrel
