#include "services/pos/staff_pin_gate.h"
#include "simulated_venue_backend.h"
#include "support/memory_secure_store.h"
#include "support/test_env.h"
#include "ui/staff_pin_dialog_model.h"
#include "ui_test_support.h"

#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickControls2/QQuickStyle>
#include <QtTest/QtTest>

Q_IMPORT_QML_PLUGIN(Vostrel_UiPlugin)

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kBound = 10000;
constexpr auto kPrompt = "Enter your {digits}-digit staff PIN to bring this tablet back to the POS.";

} // namespace

// The staff PIN dialog as staff see it when leaving a kiosk: its PIN length from the backend, the
// pad and the keyboard, a refusal, and the acceptance that closes it.
class TestStaffPinDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        test::initTestEnvironment();
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void init() {
        _backend = std::make_unique<fakes::SimulatedVenueBackend>();
        QVERIFY(_backend->start());
        _backend->mergeVenue(Json{{"venue", {{"pos_pin_length", 4}}}});
        ApiClientOptions options;
        options.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        _gate = std::make_unique<StaffPinGate>(
            std::make_unique<OfflineStaffPinVault>(std::make_shared<test::MemorySecureStore>(),
                                                   SystemClock::shared(), 2),
            options);
        StaffPinDialogModel::attachGate(_gate.get());
    }

    void cleanup() {
        StaffPinDialogModel::attachGate(nullptr);
        _gate.reset();
        _backend.reset();
    }

    void refusesThenAcceptsByPadAndKeyboard() {
        test::QmlFileWindow file;
        QVERIFY2(file.open(QFINDTESTDATA("staff_pin_dialog.qml")), qPrintable(file.why()));
        QQuickWindow* window = file.window();
        QObject* dialog = file.root()->property("dialog").value<QObject*>();
        auto* model = dialog->property("model").value<StaffPinDialogModel*>();
        QVERIFY(model);

        QMetaObject::invokeMethod(dialog, "ask", Q_ARG(QVariant, "Leave the kiosk"), Q_ARG(QVariant, kPrompt),
                                  Q_ARG(QVariant, true), Q_ARG(QVariant, _backend->baseUrl()),
                                  Q_ARG(QVariant, "demo-cafe"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), kBound);
        // The length the backend tells replaces the default of six.
        QTRY_COMPARE_WITH_TIMEOUT(model->pinLength(), 4, kBound);
        QVERIFY(test::findText(window->contentItem(), QStringLiteral("Leave the kiosk")));
        QVERIFY(test::findText(
            window->contentItem(),
            QStringLiteral("Enter your 4-digit staff PIN to bring this tablet back to the POS.")));

        for (const char* key : {"pinKey9", "pinKey9", "pinKey9"}) {
            test::click(window, test::findItem(window->contentItem(), QString::fromLatin1(key)));
        }
        QCOMPARE(model->enteredCount(), 3);
        QVERIFY(test::saveScreenshot(window, QStringLiteral("staff_pin_dialog_entering")));
        test::click(window, test::findItem(window->contentItem(), QStringLiteral("pinBackspace")));
        QCOMPARE(model->enteredCount(), 2);
        test::click(window, test::findItem(window->contentItem(), QStringLiteral("pinKey9")));
        test::click(window, test::findItem(window->contentItem(), QStringLiteral("pinKey9")));
        QTRY_VERIFY_WITH_TIMEOUT(
            test::findText(window->contentItem(), QStringLiteral("PIN was not accepted")), kBound);
        QCOMPARE(model->enteredCount(), 0);
        QVERIFY(dialog->property("opened").toBool());
        QVERIFY(test::saveScreenshot(window, QStringLiteral("staff_pin_dialog_refused")));

        // The keyboard's digits, key-down only; the fourth submits by itself.
        for (const Qt::Key key : {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4}) {
            QTest::keyPress(window, key);
        }
        QTRY_COMPARE_WITH_TIMEOUT(file.root()->property("acceptedCount").toInt(), 1, kBound);
        QVERIFY(!dialog->property("visible").toBool());
        QCOMPARE(_backend->requestsTo("/api/agent/venue/demo-cafe/staff-pin").size(), size_t(2));
        QCOMPARE(file.warnings(), QString());
    }

    void withoutAVenueNothingIsChecked() {
        test::QmlFileWindow file;
        QVERIFY2(file.open(QFINDTESTDATA("staff_pin_dialog.qml")), qPrintable(file.why()));
        QQuickWindow* window = file.window();
        QObject* dialog = file.root()->property("dialog").value<QObject*>();
        QMetaObject::invokeMethod(dialog, "ask", Q_ARG(QVariant, "Open the POS"), Q_ARG(QVariant, kPrompt),
                                  Q_ARG(QVariant, true), Q_ARG(QVariant, ""), Q_ARG(QVariant, ""));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), kBound);
        QVERIFY(
            test::findText(window->contentItem(), QStringLiteral("This tablet does not know its venue.")));
        QVERIFY(test::saveScreenshot(window, QStringLiteral("staff_pin_dialog_no_venue")));
        for (int i = 0; i < 6; ++i) {
            QTest::keyPress(window, Qt::Key_1);
        }
        QVERIFY(_backend->requestsTo("/api/agent/venue/demo-cafe/staff-pin").empty());

        // A tap outside dismisses it with false.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_COMPARE_WITH_TIMEOUT(file.root()->property("dismissedCount").toInt(), 1, kBound);
    }

private:
    std::unique_ptr<fakes::SimulatedVenueBackend> _backend;
    std::unique_ptr<StaffPinGate> _gate;
};

QTEST_MAIN(TestStaffPinDialog)
#include "tst_staff_pin_dialog.moc"
