// Feeds arbitrary bytes, split at arbitrary points, through the local server's request handling
// (the request reader, the route table and the answer writer), as a client on the network could.
#include "services/lan/http_request_reader.h"
#include "services/lan/http_response.h"
#include "services/lan/local_ingest_route.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vostrel;

namespace {

// Small limits, so short fuzz inputs already reach the head and body size checks.
constexpr qsizetype kMaxHead = 512;
constexpr qsizetype kMaxBody = 256;

// abort turns a broken expectation into a crash the fuzzer records.
void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the chunk size, from 1 to 61: a byte of 60 gives 61, and 0 or 61 give
    // 1. The rest of the input is fed in chunks of that size, with the last one shorter.
    const std::size_t step = 1 + data[0] % 61;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    HttpRequestReader reader(kMaxHead);
    bool routed = false;
    for (std::size_t at = 0; at < length; at += step) {
        const HttpRequestReader::State before = reader.state();
        reader.feed(QByteArrayView(bytes + at, qsizetype(std::min(step, length - at))));
        // A feed that starts after the head has been read and ends in a final state must not have
        // started from headComplete.
        if (before != HttpRequestReader::State::readingHead && reader.isFinal()) {
            check(before != HttpRequestReader::State::headComplete);
        }
        // Routing and the body read happen once, the first time the head is complete, as a server
        // would handle a request.
        if (reader.state() == HttpRequestReader::State::headComplete && !routed) {
            routed = true;
            const HttpRequestHead& head = reader.head();
            check(!head.method.isEmpty());
            const LocalIngestRoute route = localIngestRouteFor(head.method, head.path);
            (void)head.header("x-local-token");
            (void)reader.expectsContinue();
            HttpResponse answer{route == LocalIngestRoute::notFound ? 404 : 200, "application/json",
                                head.path};
            check(answer.serialized().endsWith(head.path));
            reader.readBody(kMaxBody);
        }
        check(reader.body().size() <= kMaxBody);
    }
    // A request that completes must have been routed on the way.
    if (reader.state() == HttpRequestReader::State::complete) {
        check(routed);
    }
    return 0;
}
