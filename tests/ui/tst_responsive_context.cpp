#include "ui/responsive_context.h"

#include <QtTest/QtTest>

#include <cmath>
#include <limits>

using namespace vostrel;

class TestResponsiveContext : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsTheWindowWidth_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("breakpoint");
        QTest::addColumn<double>("form");
        QTest::addColumn<double>("page");
        QTest::addColumn<double>("dialog");
        QTest::addColumn<double>("gutter");

        const double unlimited = std::numeric_limits<double>::infinity();
        QTest::newRow("phone") << 360.0 << "compact" << unlimited << unlimited << unlimited << 20.0;
        QTest::newRow("just under 600") << 599.9 << "compact" << unlimited << unlimited << unlimited << 20.0;
        QTest::newRow("exactly 600") << 600.0 << "medium" << 520.0 << 720.0 << 480.0 << 20.0;
        QTest::newRow("just under 1024") << 1023.0 << "medium" << 520.0 << 720.0 << 480.0 << 20.0;
        QTest::newRow("exactly 1024") << 1024.0 << "expanded" << 560.0 << 840.0 << 520.0 << 28.0;
        QTest::newRow("desktop") << 1920.0 << "expanded" << 560.0 << 840.0 << 520.0 << 28.0;
        QTest::newRow("not a number") << std::nan("") << "expanded" << 560.0 << 840.0 << 520.0 << 28.0;
    }

    void followsTheWindowWidth() {
        QFETCH(double, width);
        QFETCH(QString, breakpoint);
        QFETCH(double, form);
        QFETCH(double, page);
        QFETCH(double, dialog);
        QFETCH(double, gutter);

        ResponsiveContext context;
        context.setWindowWidth(width);
        QCOMPARE(context.breakpointText(), breakpoint);
        QCOMPARE(context.isCompact(), breakpoint == QLatin1String("compact"));
        QCOMPARE(context.maxContentWidth(QStringLiteral("form")), form);
        QCOMPARE(context.maxContentWidth(QStringLiteral("page")), page);
        QCOMPARE(context.maxContentWidth(QStringLiteral("dialog")), dialog);
        QCOMPARE(context.pageGutter(), gutter);
        // Content never overflows what is available, nor its kind's maximum.
        QCOMPARE(context.contentConstraints(QStringLiteral("form"), 500), std::min(500.0, form));
        QCOMPARE(context.contentConstraints(QStringLiteral("page"), 5000), std::min(5000.0, page));
    }
};

QTEST_GUILESS_MAIN(TestResponsiveContext)
#include "tst_responsive_context.moc"
