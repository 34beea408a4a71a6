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
        // Digits that are part of a word or an identifier (a job's UUID, a hex key) are not a
        // phone or card number: masking them would make the log name a job that does not exist.
        {QRegularExpression(QStringLiteral(R"((?<![\w.\-])(?:\+?62|0)8\d{7,12}(?!\w))")),
         QStringLiteral("[phone]")},
        {QRegularExpression(QStringLiteral(R"((?<![\w.\-])\d{13,19}(?!\w))")), QStringLiteral("[number]")},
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
