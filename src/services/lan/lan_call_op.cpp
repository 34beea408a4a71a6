/*
 * Maps each LanCallOp to its wire name and back through a single table, so both directions always
 * agree.
 */
#include "services/lan/lan_call_op.h"

#include <array>
#include <utility>

namespace vostrel {

namespace {

// Both lookups walk this list; an op left out of it gets an empty wire name and can never be read
// back.
constexpr std::array<std::pair<LanCallOp, std::string_view>, 14> kWires{{
    {LanCallOp::health, "health"},
    {LanCallOp::publish, "publish"},
    {LanCallOp::claim, "claim"},
    {LanCallOp::release, "release"},
    {LanCallOp::state, "state"},
    {LanCallOp::outboxPut, "outbox_put"},
    {LanCallOp::outboxTake, "outbox_take"},
    {LanCallOp::outboxReport, "outbox_report"},
    {LanCallOp::outboxResults, "outbox_results"},
    {LanCallOp::handoverRequest, "handover_request"},
    {LanCallOp::handoverOffer, "handover_offer"},
    {LanCallOp::handoverList, "handover_list"},
    {LanCallOp::handoverAccept, "handover_accept"},
    {LanCallOp::handoverStatus, "handover_status"},
}};

} // namespace

std::string_view lanCallOpWire(LanCallOp op) {
    for (const auto& [known, wire] : kWires) {
        if (known == op) {
            return wire;
        }
    }
    return {};
}

std::optional<LanCallOp> lanCallOpFromWire(QByteArrayView wire) {
    for (const auto& [op, known] : kWires) {
        // Compared byte for byte, case included, so "Claim" or "claim/" gives none.
        if (wire == QByteArrayView(known.data(), qsizetype(known.size()))) {
            return op;
        }
    }
    return std::nullopt;
}

} // namespace vostrel
