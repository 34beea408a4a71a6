/*
 * Formats rupiah amounts as text. Each public function reduces its input to a whole-rupiah or
 * hundredths integer, takes its unsigned magnitude, groups the digits by three with ".", and then
 * adds the sign and the currency text around it. formatIdr and formatIdrCompact round a double
 * first through wholeRupiah. That step maps NaN and infinities to zero and clamps the result so
 * the cast to qint64 stays defined. formatIdrCompact also falls back to formatIdr for anything
 * below a million.
 */
#include "shared/rupiah_format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vostrel {

namespace {

// Digits of a magnitude, grouped; quint64 so that the lowest qint64 has a magnitude too.
QString groupMagnitude(quint64 magnitude) {
    const QString digits = QString::number(magnitude);
    QString grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A dot goes before each digit that has a multiple of three digits after it, never before
        // the first. For "1234567" (size 7) that is i=1 and i=4, giving "1.234.567".
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += QLatin1Char('.');
        }
        grouped += digits[i];
    }
    return grouped;
}

quint64 magnitudeOf(qint64 value) {
    // The negation is done in unsigned arithmetic, which wraps. So -9223372036854775808 yields
    // 9223372036854775808 with no signed overflow.
    return value < 0 ? quint64(0) - quint64(value) : quint64(value);
}

// Whole rupiah, halves away from zero, kept within what the texts can hold.
qint64 wholeRupiah(double amount) {
    if (!std::isfinite(amount)) {
        return 0;
    }
    const double rounded = std::round(amount);
    // 9e18 is below the qint64 maximum of about 9.22e18, so the clamped double always converts
    // without overflow.
    constexpr double limit = 9.0e18;
    return qint64(std::clamp(rounded, -limit, limit));
}

// One decimal, with a trailing ".0" dropped.
QString oneDecimal(double value) {
    QString text = QString::number(value, 'f', 1);
    if (text.endsWith(QLatin1String(".0"))) {
        text.chop(2);
    }
    return text;
}

} // namespace

QString groupDigits(qint64 value) {
    const QString grouped = groupMagnitude(magnitudeOf(value));
    return value < 0 ? QLatin1Char('-') + grouped : grouped;
}

QString formatIdr(double amount) {
    const qint64 rupiah = wholeRupiah(amount);
    const QString text = QStringLiteral("Rp ") + groupMagnitude(magnitudeOf(rupiah));
    return rupiah < 0 ? QLatin1Char('-') + text : text;
}

QString formatIdrCompact(double amount) {
    const qint64 rupiah = wholeRupiah(amount);
    const quint64 magnitude = magnitudeOf(rupiah);
    // The test uses the rounded value, so 999999.6 becomes 1000000 and takes the compact form.
    if (magnitude < 1000000) {
        return formatIdr(amount);
    }
    const QString sign = rupiah < 0 ? QStringLiteral("-") : QString();
    // Tenths of a million, rounded: 1549999 / 1e5 = 15.49999, which rounds to 15 and gives 1.5, so
    // "Rp 1.5 jt".
    const double millions = std::round(double(magnitude) / 1.0e5) / 10.0;
    if (millions < 1000.0) {
        return sign + QStringLiteral("Rp ") + oneDecimal(millions) + QStringLiteral(" jt");
    }
    const double billions = std::round(double(magnitude) / 1.0e8) / 10.0;
    return sign + QStringLiteral("Rp ") + oneDecimal(billions) + QStringLiteral(" M");
}

QString rupiahLabel(qint64 rupiah) {
    return QStringLiteral("Rp ") + groupDigits(rupiah);
}

QString machineAmountDigits(qint64 hundredths) {
    // C++ remainder keeps the dividend's sign, so negatives are tested the same way. -1500 gives
    // groupDigits(-15) = "-15", while -150 gives "-150".
    if (hundredths % 100 == 0) {
        return groupDigits(hundredths / 100);
    }
    return QString::number(hundredths);
}

QString machineAmountLabel(qint64 hundredths, const QString& currencyCode) {
    return currencyCode + QLatin1Char(' ') + machineAmountDigits(hundredths);
}

} // namespace vostrel
