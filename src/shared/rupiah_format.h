#pragma once

#include <QtCore/QString>

namespace vostrel {

// Rupiah as the operator screens write it: digits grouped by three with ".", no decimals.

// "1.234.567"; "-5.000" for a negative value.
QString groupDigits(qint64 value);
// Rounded to whole rupiah (halves away from zero): "Rp 1.234.568", "-Rp 5.000".
QString formatIdr(double amount);
// Large amounts in millions ("Rp 1.5 jt") or billions ("Rp 2.5 M"), one decimal at most; below a
// million, formatIdr. The unit is chosen after rounding, so 999,999,999 reads "Rp 1 M".
QString formatIdrCompact(double amount);
// "Rp 5.000", "Rp -5.000": the sign after the currency, as a label beside other labels.
QString rupiahLabel(qint64 rupiah);
// An amount in hundredths as the cash machine counts it: grouped whole units when it divides
// exactly ("1.500"), else its plain digits ("12345").
QString machineAmountDigits(qint64 hundredths);
// "IDR 1.500".
QString machineAmountLabel(qint64 hundredths, const QString& currencyCode);

} // namespace vostrel
