/*
 * Tests PlatformBrandService against a simulated venue backend, with each test getting a fresh
 * temporary settings directory and a freshly started backend from init(). Services are built
 * through storage() and options(). storage() makes a new ConfigStorage over the same settings
 * directory on every call, so separate service instances share the cached brand but nothing held
 * in memory. The tests cover a successful refresh that normalises fields, skips credentials and
 * writes the cache. They also cover failed or skipped refreshes, which leave the cache as it was,
 * and loadCached, which falls back to PlatformBrand::builtIn() when the stored text is absent or
 * unusable.
 */
#include "config/config_storage.h"
#include "services/brand/platform_brand_service.h"
#include "simulated_venue_backend.h"
#include "support/memory_secure_store.h"
#include "support/test_env.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

// Settings key the service is expected to cache under; tests read and seed the raw JSON text there
// directly.
constexpr auto kCacheKey = "platform_brand_v1";

} // namespace

class TestPlatformBrandService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        // A new directory per test keeps one test's cached brand from reaching the next.
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _backend = std::make_unique<fakes::SimulatedVenueBackend>();
        // The backend must be running before baseUrl() or its certificate authority are used by a
        // test or by options().
        QVERIFY(_backend->start());
    }

    void cleanup() {
        _backend.reset();
        _dir.reset();
    }

    void refreshFetchesCachesAndReturnsTheBrand() {
        // Fields chosen to exercise normalisation: a padded name, an empty short_name expected to
        // fall back to the name, and a five-digit color_text expected to be replaced.
        _backend->mergeVenue(Json{{"brand",
                                   {{"name", " Kopi Co "},
                                    {"short_name", ""},
                                    {"tagline", "Hi"},
                                    {"mark_url", "https://cdn.test/mark.png"},
                                    {"color_primary", "#0f766e"},
                                    {"color_text", "#12345"}}}});
        PlatformBrandService service(storage(), options());

        // The trailing space on the base URL is expected to be ignored, so the request still
        // reaches the backend.
        const std::optional<PlatformBrand> brand = test::await(service.refresh(_backend->baseUrl() + " "));
        QVERIFY(brand.has_value());
        QCOMPARE(brand->displayName, QStringLiteral("Kopi Co"));
        QCOMPARE(brand->shortName, QStringLiteral("Kopi Co"));
        QCOMPARE(brand->tagline, std::optional<QString>(QStringLiteral("Hi")));
        QCOMPARE(brand->displayLogo(), QStringLiteral("https://cdn.test/mark.png"));
        // "#0f766e" becomes 0xFF0F766E: the three colour bytes in the low 24 bits with 0xFF in the
        // top byte.
        QCOMPARE(brand->primaryColor, quint32(0xFF0F766E));
        // The malformed "#12345" is not parsed; the test expects this fixed value in its place.
        QCOMPARE(brand->textColor, quint32(0xFF111827));

        // Asked without credentials: the brand is public, and an unpaired PC has none.
        const auto requests = _backend->requestsTo("/api/agent/brand");
        QCOMPARE(requests.size(), size_t(1));
        QVERIFY(!requests.front().header("authorization").has_value());

        // A later start finds the same brand in the cache, read by a fresh service.
        const Json cached = Json::parse(settings()->value(QLatin1String(kCacheKey)).toString().toStdString());
        QCOMPARE(cached.at("name").get<std::string>(), std::string("Kopi Co"));
        QCOMPARE(cached.at("color_primary").get<std::string>(), std::string("#0f766e"));
        // A second service over a new ConfigStorage proves the brand was persisted to settings,
        // not just held by the first instance.
        PlatformBrandService later(storage(), options());
        QCOMPARE(test::await(later.loadCached()), *brand);
    }

    void aFailedRefreshKeepsTheCacheAndReturnsNothing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("server error") << 500 << QByteArray("{\"message\":\"boom\"}");
        QTest::newRow("not found") << 404 << QByteArray();
        QTest::newRow("not an object") << 200 << QByteArray("[\"Vostrel\"]");
        QTest::newRow("not JSON") << 200 << QByteArray("<html>");
    }

    void aFailedRefreshKeepsTheCacheAndReturnsNothing() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const QString before = QStringLiteral("{\"name\":\"Cached Co\"}");
        settings()->setValue(QLatin1String(kCacheKey), before);
        // The fault makes the backend answer the brand path with this row's status and body.
        fakes::SimFault fault;
        fault.path = "/api/agent/brand";
        fault.status = status;
        fault.body = body;
        _backend->addFault(fault);
        PlatformBrandService service(storage(), options());

        QCOMPARE(test::await(service.refresh(_backend->baseUrl())), std::nullopt);
        // The cached text must be identical, not merely re-encoded.
        QCOMPARE(settings()->value(QLatin1String(kCacheKey)).toString(), before);
        QCOMPARE(test::await(service.loadCached()).displayName, QStringLiteral("Cached Co"));
    }

    void aBlankBaseUrlAsksNobody() {
        PlatformBrandService service(storage(), options());
        QCOMPARE(test::await(service.refresh(QStringLiteral("  "))), std::nullopt);
        // A whitespace-only base URL must not produce any request at all.
        QVERIFY(_backend->requestLog().empty());
    }

    void anUnreachableServerReturnsNothing() {
        PlatformBrandService service(storage(), options());
        const QString base = _backend->baseUrl();
        // The URL is captured first; destroying the backend leaves nothing answering at that
        // address.
        _backend.reset();
        QCOMPARE(test::await(service.refresh(base)), std::nullopt);
    }

    void loadCachedFallsBackToTheBuiltInBrand_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("nothing stored") << QVariant();
        QTest::newRow("empty text") << QVariant(QString());
        QTest::newRow("not JSON") << QVariant(QStringLiteral("{broken"));
        QTest::newRow("not an object") << QVariant(QStringLiteral("[1,2]"));
    }

    void loadCachedFallsBackToTheBuiltInBrand() {
        QFETCH(QVariant, stored);
        // The "nothing stored" row leaves the key absent, which differs from storing an empty
        // string.
        if (stored.isValid()) {
            settings()->setValue(QLatin1String(kCacheKey), stored);
        }
        PlatformBrandService service(storage(), options());
        const PlatformBrand brand = test::await(service.loadCached());
        QCOMPARE(brand, PlatformBrand::builtIn());
        QCOMPARE(brand.displayName, QStringLiteral("Vostrel Agent"));
    }

private:
    // Each call wraps a new QSettings on the shared directory and a fresh in-memory secure store.
    std::shared_ptr<ConfigStorage> storage() const {
        return std::make_shared<ConfigStorage>(test::temporarySettings(*_dir),
                                               std::make_shared<test::MemorySecureStore>());
    }

    std::unique_ptr<QSettings> settings() const { return test::temporarySettings(*_dir); }

    ApiClientOptions options() const {
        ApiClientOptions options;
        options.timeout = std::chrono::seconds(5);
        // Adding the backend's CA lets TLS to the simulated backend verify; with no backend, no
        // extra certificate is set.
        if (_backend) {
            options.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        }
        return options;
    }

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<fakes::SimulatedVenueBackend> _backend;
};

QTEST_GUILESS_MAIN(TestPlatformBrandService)
#include "tst_platform_brand_service.moc"
