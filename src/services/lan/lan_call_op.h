#pragma once

#include <QtCore/QByteArrayView>

#include <optional>
#include <string_view>

namespace vostrel {

// What a station asks of the captain; the wire name is the last segment of the /lan/ path.
enum class LanCallOp {
    health,
    publish,
    claim,
    release,
    state,
    outboxPut,
    outboxTake,
    outboxReport,
    outboxResults,
    handoverRequest,
    handoverOffer,
    handoverList,
    handoverAccept,
    handoverStatus,
};

std::string_view lanCallOpWire(LanCallOp op);
// None for anything that is not exactly one of the wire names.
std::optional<LanCallOp> lanCallOpFromWire(QByteArrayView wire);

} // namespace vostrel
