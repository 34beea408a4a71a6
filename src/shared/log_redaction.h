#pragma once

#include <QtCore/QString>

namespace vostrel {

// Takes credentials and personal data out of one log line before it leaves this PC: bearer
// tokens, named secrets, e-mail addresses, Indonesian mobile numbers and long digit runs (card
// and account numbers), in that order, so a secret that looks like an e-mail is still a secret.
// Safe to call from any thread.
QString redactLogLine(const QString& line);

// Every line of a text redacted on its own; the line breaks ("\n") are kept as they are.
QString redactLogText(const QString& text);

} // namespace vostrel
