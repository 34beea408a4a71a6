#include "shared/log_redaction.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <array>

namespace vostrel {

namespace {

struct RedactionRule {
    QRegularExpression pattern;
    QString replacement;
};

using RedactionRules = std::array<RedactionRule, 5>;

RedactionRules makeRules() {
    return RedactionRules{{
        {QRegularExpression(QStringLiteral(R"(Bearer\s+[A-Za-z0-9._~+/=\-]+)")),
         QStringLiteral("Bearer [redacted]")},
        {QRegularExpression(
             QStringLiteral(R"(((?:secret|password|passwd|token|pin)["']?\s*[:=]\s*["']?)([^\s"',;}&]+))"),
             QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1[redacted]")},
        {QRegularExpression(QStringLiteral(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})")),
         QStringLiteral("[email]")},
        {QRegularExpression(QStringLiteral(R"((?<![\d.])(?:\+?62|0)8\d{7,12}(?!\d))")),
         QStringLiteral("[phone]")},
        {QRegularExpression(QStringLiteral(R"((?<![\d.])\d{13,19}(?!\d))")), QStringLiteral("[number]")},
    }};
}

const RedactionRules& rules() {
    // One compiled set per thread: the export redacts on a worker while the loop keeps logging,
    // and a shared QRegularExpression compiles lazily on first use.
    static thread_local const RedactionRules compiled = makeRules();
    return compiled;
}

} // namespace

QString redactLogLine(const QString& line) {
    QString redacted = line;
    for (const RedactionRule& rule : rules()) {
        redacted.replace(rule.pattern, rule.replacement);
    }
    return redacted;
}

QString redactLogText(const QString& text) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        line = redactLogLine(line);
    }
    return lines.join(u'\n');
}

} // namespace vostrel
