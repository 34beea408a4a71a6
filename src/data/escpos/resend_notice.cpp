#include "data/escpos/resend_notice.h"

namespace vostrel {

QString ResendNotice::text(const nlohmann::ordered_json& payload) {
    if (!payload.is_object()) {
        return QString();
    }
    const auto flag = payload.find("resend_notice");
    if (flag == payload.end() || !flag->is_boolean() || !flag->get<bool>()) {
        return QString();
    }
    QString from;
    if (const auto source = payload.find("resend_from"); source != payload.end() && source->is_string()) {
        from = QString::fromStdString(source->get_ref<const std::string&>()).trimmed();
    }
    if (from.isEmpty()) {
        from = QStringLiteral("another device");
    }
    return QStringLiteral("COPY - re-sent after ") + from + QStringLiteral(" lost connection");
}

QByteArray ResendNotice::apply(const QByteArray& rendered, const nlohmann::ordered_json& payload) {
    const QString notice = text(payload);
    if (notice.isEmpty()) {
        return rendered;
    }
    QByteArray line("\x1B\x45\x01", 3);
    // The notice goes out before any code page or font is known: plain ASCII only.
    for (const char32_t codePoint : notice.toUcs4()) {
        line.append(codePoint >= 0x20 && codePoint <= 0x7E ? char(codePoint) : '?');
    }
    line.append("\x1B\x45\x00\x0A", 4);

    const QByteArrayView initialise("\x1B\x40", 2);
    if (rendered.startsWith(initialise)) {
        return initialise.toByteArray() + line + rendered.sliced(2);
    }
    return line + rendered;
}

} // namespace vostrel
