#pragma once

#include <QtCore/QByteArray>

#include <zlib.h>

#include <optional>

namespace vostrel::test {

// Inflates one gzip member with zlib directly, so the tests do not check our compressor against
// itself. Empty when the input is not a complete, valid gzip stream.
inline std::optional<QByteArray> gunzip(const QByteArray& compressed) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    QByteArray output;
    char chunk[64 * 1024];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof(chunk);
        status = inflate(&stream, Z_NO_FLUSH);
        output.append(chunk, static_cast<qsizetype>(sizeof(chunk) - stream.avail_out));
    }
    const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete) {
        return std::nullopt;
    }
    return output;
}

} // namespace vostrel::test
