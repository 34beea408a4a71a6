// Reading the golden streams and payloads under VOSTREL_TEST_DATA, and comparing byte streams
// with a failure message that shows where they part.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vostrel::test {

inline QString escposDataPath(const QString& relative) {
    return qEnvironmentVariable("VOSTREL_TEST_DATA") + QLatin1Char('/') + relative;
}

inline QByteArray readDataFile(const QString& relative) {
    QFile file(escposDataPath(relative));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("Cannot read test data %s", qPrintable(file.fileName()));
    }
    return file.readAll();
}

inline nlohmann::ordered_json readDataJson(const QString& relative) {
    const QByteArray text = readDataFile(relative);
    return nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size());
}

// Empty when equal; otherwise the first differing offset with the bytes around it.
inline QString byteDifference(const QByteArray& actual, const QByteArray& expected) {
    if (actual == expected) {
        return QString();
    }
    qsizetype at = 0;
    const qsizetype common = std::min(actual.size(), expected.size());
    while (at < common && actual.at(at) == expected.at(at)) {
        ++at;
    }
    const qsizetype from = std::max<qsizetype>(0, at - 16);
    return QStringLiteral("sizes %1 and %2, first difference at byte %3\n  actual:   %4\n  expected: %5")
        .arg(actual.size())
        .arg(expected.size())
        .arg(at)
        .arg(QString::fromLatin1(actual.mid(from, 40).toHex(' ')),
             QString::fromLatin1(expected.mid(from, 40).toHex(' ')));
}

} // namespace vostrel::test

#define VOSTREL_COMPARE_BYTES(actual, expected)                                                              \
    do {                                                                                                     \
        const QString difference_ = ::vostrel::test::byteDifference((actual), (expected));                   \
        QVERIFY2(difference_.isEmpty(), qPrintable(difference_));                                            \
    } while (false)
