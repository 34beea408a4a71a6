#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

namespace vostrel {

// Marks a receipt that another device started and this agent printed again after that device
// lost its connection, so staff do not take it for a second sale.
class ResendNotice {
public:
    // The notice text for a payload, or the empty text when the payload is not a re-send.
    static QString text(const nlohmann::ordered_json& payload);

    // The rendered stream with the bold notice line in front (after the initialise command when
    // the stream starts with one); the stream as it is when the payload is not a re-send.
    static QByteArray apply(const QByteArray& rendered, const nlohmann::ordered_json& payload);
};

} // namespace vostrel
