#include "services/brand/platform_brand_service.h"
#include "services/pairing/pairing_service.h"
#include "simulated_venue_backend.h"
#include "support/test_env.h"
#include "ui/brand_theme.h"
#include "ui/ui_context.h"
#include "ui_test_support.h"

#include <QtTest/QtTest>

using namespace vostrel;

class TestBrandTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void theBrandComesFromTheFirstKnownServer() {
        {
            AgentStateSettings settings;
            settings.posBaseUrl = QStringLiteral(" https://pos.vostrel.test ");
            test::StateFixture unpaired(std::nullopt, settings);
            QCOMPARE(brandBaseUrl(*unpaired.state), QStringLiteral("https://pos.vostrel.test"));
            settings.standalonePosUrl = QStringLiteral("https://other.vostrel.test/demo-cafe/pos");
            test::StateFixture posOnly(std::nullopt, settings);
            QCOMPARE(brandBaseUrl(*posOnly.state), QStringLiteral("https://other.vostrel.test"));
        }

        fakes::SimulatedVenueBackend backend;
        QVERIFY(backend.start());
        backend.mergeVenue({{"brand", {{"name", "Kopi Co"}, {"color_primary", "#0F766E"}}}});
        AgentStateSettings settings;
        settings.posBaseUrl = QStringLiteral("https://pos.vostrel.test");
        test::StateFixture paired(test::pairedConfig(backend.baseUrl(), test::oneNetworkPrinter()), settings);
        QCOMPARE(brandBaseUrl(*paired.state), backend.baseUrl());

        ApiClientOptions options;
        options.extraCaCertificates = {backend.certificateAuthority().caCertificate()};
        PlatformBrandService service(paired.storage, options);
        UiContext context(
            *paired.state, paired.storage, [] { return std::make_unique<PairingService>(); }, service);
        context.startBrandRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(BrandTheme::instance()->displayName(), QStringLiteral("Kopi Co"), 10000);
        QCOMPARE(paired.state->brand().primaryColor, quint32(0xFF0F766E));
    }

    void followsTheStateBrand() {
        test::StateFixture fixture(std::nullopt);
        BrandTheme theme(nullptr);
        theme.attach(*fixture.state);
        QCOMPARE(theme.displayName(), QStringLiteral("Vostrel Agent"));
        QCOMPARE(theme.primary(), QColor(0x58, 0x50, 0xEC));

        QSignalSpy changed(&theme, &BrandTheme::changed);
        PlatformBrand brand = PlatformBrand::builtIn();
        brand.displayName = QStringLiteral("Kopi Co Agent");
        brand.primaryColor = 0xFF0F766E;
        fixture.state->setBrand(brand);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(theme.displayName(), QStringLiteral("Kopi Co Agent"));
        QCOMPARE(theme.primary(), QColor(0x0F, 0x76, 0x6E));

        // Other changes of the state leave the theme alone.
        fixture.state->setLifecycle(AgentLifecycle::polling);
        QCOMPARE(changed.count(), 1);

        theme.detach();
        QCOMPARE(theme.brand(), PlatformBrand::builtIn());
    }

    void showsOnlyWebLogos_data() {
        QTest::addColumn<QString>("logo");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("shown");

        QTest::newRow("logo") << "https://cdn.test/logo.png"
                              << "https://cdn.test/mark.png"
                              << "https://cdn.test/logo.png";
        QTest::newRow("mark when no logo") << ""
                                           << "http://cdn.test/mark.png"
                                           << "http://cdn.test/mark.png";
        QTest::newRow("a local file") << "file:///etc/passwd"
                                      << ""
                                      << "";
        QTest::newRow("a resource") << "qrc:/qt/qml/Vostrel/Ui/Main.qml"
                                    << ""
                                    << "";
        QTest::newRow("no host") << "https:///logo.png"
                                 << ""
                                 << "";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "";
    }

    void showsOnlyWebLogos() {
        QFETCH(QString, logo);
        QFETCH(QString, mark);
        QFETCH(QString, shown);
        test::StateFixture fixture(std::nullopt);
        BrandTheme theme(nullptr);
        theme.attach(*fixture.state);
        PlatformBrand brand = PlatformBrand::builtIn();
        brand.logoUrl = logo;
        brand.markUrl = mark;
        fixture.state->setBrand(brand);
        QCOMPARE(theme.logoUrl(), shown);
    }
};

QTEST_GUILESS_MAIN(TestBrandTheme)
#include "tst_brand_theme.moc"
