#include "shared/log_formatter.h"

#include <QtCore/QRegularExpression>

namespace vostrel {

namespace {

constexpr char16_t kTopLeft = u'\u250C';
constexpr char16_t kBottomLeft = u'\u2514';
constexpr char16_t kTee = u'\u251C';
constexpr char16_t kSolid = u'\u2500';
constexpr char16_t kDashed = u'\u2504';
constexpr char16_t kVertical = u'\u2502';

QString rule(char16_t corner, char16_t fill) {
    return QChar(corner) + QString(kLogRuleWidth - 1, QChar(fill));
}

QString prefixed(const QString& line) {
    return QChar(kVertical) + u' ' + line;
}

void appendPrefixedLines(QStringList& block, const QString& text) {
    // Thread-local: Qt's messages may be formatted on any thread.
    static thread_local const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = text.split(lineBreak);
    for (const QString& line : lines) {
        block.append(prefixed(line));
    }
}

} // namespace

QString formatLogElapsed(std::chrono::microseconds elapsed) {
    const long long total = elapsed.count() < 0 ? 0 : elapsed.count();
    const long long micros = total % 1'000'000;
    const long long seconds = (total / 1'000'000) % 60;
    const long long minutes = (total / 60'000'000) % 60;
    const long long hours = total / 3'600'000'000LL;
    return QString::asprintf("%lld:%02lld:%02lld.%06lld", hours, minutes, seconds, micros);
}

QStringList formatLogBlock(const QString& message, const std::optional<LogError>& error, QTime timeOfDay,
                           std::chrono::microseconds elapsed) {
    const QString dashed = rule(kTee, kDashed);
    QStringList block;
    block.append(rule(kTopLeft, kSolid));
    if (error.has_value()) {
        appendPrefixedLines(block, error->text);
        block.append(dashed);
        // Two dashed rules in a row would only add noise when no frames are known.
        const QStringList frames = error->stack.mid(0, kLogStackFrameLimit);
        if (!frames.isEmpty()) {
            for (const QString& frame : frames) {
                block.append(prefixed(frame));
            }
            block.append(dashed);
        }
    }
    block.append(prefixed(timeOfDay.toString(QStringLiteral("HH:mm:ss.zzz")) + u" (+" +
                          formatLogElapsed(elapsed) + u')'));
    block.append(dashed);
    appendPrefixedLines(block, message);
    block.append(rule(kBottomLeft, kSolid));
    return block;
}

} // namespace vostrel
