#include "support/test_env.h"
#include "ui_test_support.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickControls2/QQuickStyle>
#include <QtTest/QtTest>

Q_IMPORT_QML_PLUGIN(Vostrel_UiPlugin)

using namespace vostrel;

// The widgets other screens build on, shown together in a window of their own.
class TestSharedWidgets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        test::initTestEnvironment();
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void showTheirContentWithoutWarnings() {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QList<QQmlError> warnings;
        connect(&engine, &QQmlEngine::warnings, this,
                [&](const QList<QQmlError>& errors) { warnings += errors; });

        QQmlComponent component(&engine);
        component.loadUrl(QUrl::fromLocalFile(QFINDTESTDATA("shared_widgets.qml")));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        QTRY_VERIFY_WITH_TIMEOUT(test::findText(window->contentItem(), QStringLiteral("KITCHEN")), 5000);
        QVERIFY(test::findText(window->contentItem(), QStringLiteral("Epson TM-T82")));
        QVERIFY(test::findText(window->contentItem(), QStringLiteral("Print routing")));
        QVERIFY(test::findText(window->contentItem(), QStringLiteral("Refresh")));
        QVERIFY(test::findText(window->contentItem(), QStringLiteral("Opening the POS…")));

        QVERIFY(test::saveScreenshot(window, QStringLiteral("shared_widgets")));
        QStringList lines;
        for (const QQmlError& warning : std::as_const(warnings)) {
            lines.append(warning.toString());
        }
        QVERIFY2(warnings.isEmpty(), qPrintable(lines.join(u'\n')));
    }
};

QTEST_MAIN(TestSharedWidgets)
#include "tst_shared_widgets.moc"
