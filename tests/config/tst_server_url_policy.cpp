// The rules on backend and POS web-app addresses.
#include "config/default_urls.h"
#include "config/server_url_policy.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;

namespace {

// Maps an absent result to the literal "none" so that optional results fit a QString data column.
QString orNone(const std::optional<QString>& value) {
    return value.value_or(QStringLiteral("none"));
}

} // namespace

class TestServerUrlPolicy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // normalized is null for invalid rows and error is null for valid ones. A valid URL is
    // trimmed, its scheme and host are lower-cased, its port is kept, and its path, query,
    // fragment and credentials are dropped. "localhost:8443" parses with "localhost" as the scheme
    // and no host, so it is invalid.
    void validateServerUrl_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QString>("error");
        const QString invalid = QStringLiteral("Invalid URL — must look like ") + stagingServerExampleUrl();
        QTest::newRow("empty") << "" << QString() << "Server URL is required";
        QTest::newRow("blank") << "  \t" << QString() << "Server URL is required";
        QTest::newRow("no scheme") << "api.vostrel.id" << QString() << invalid;
        QTest::newRow("no host") << "https://" << QString() << invalid;
        QTest::newRow("host taken for a scheme") << "localhost:8443" << QString() << invalid;
        QTest::newRow("does not parse") << "https://exa mple.id" << QString() << invalid;
        // A well-formed http URL is refused with the release-build message rather than the generic
        // invalid text.
        QTest::newRow("http") << "http://api.vostrel.id" << QString()
                              << "Only HTTPS is allowed in release builds";
        // Any other scheme is refused, and the message quotes the scheme that was found.
        QTest::newRow("other scheme")
            << "ftp://api.vostrel.id" << QString() << "URL scheme must be http or https, got \"ftp\"";
        QTest::newRow("port kept, path query and fragment dropped")
            << " https://API.Vostrel.id:8443/api/v1?x=1#top "
            << "https://api.vostrel.id:8443" << QString();
        QTest::newRow("trailing slash") << "https://api.vostrel.id/"
                                        << "https://api.vostrel.id" << QString();
        QTest::newRow("upper-case scheme") << "HTTPS://api.vostrel.id"
                                           << "https://api.vostrel.id" << QString();
        QTest::newRow("credentials dropped") << "https://u:p@api.vostrel.id"
                                             << "https://api.vostrel.id" << QString();
        QTest::newRow("IPv6 keeps its brackets") << "https://[::1]:8443/x"
                                                 << "https://[::1]:8443" << QString();
    }

    // isValid must agree with whether an error is expected, and exactly one of normalized and
    // error may be set.
    void validateServerUrl() {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        QFETCH(QString, error);
        const ServerUrlValidation result = vostrel::validateServerUrl(text);
        QCOMPARE(result.isValid(), error.isNull());
        QCOMPARE(result.normalized().value_or(QString()), normalized);
        QCOMPARE(result.error().value_or(QString()), error);
        QVERIFY(result.normalized().has_value() != result.error().has_value());
    }

    // Looser than validateServerUrl: the path is kept, the default port 443 is dropped, and
    // whitespace and trailing slashes are stripped. Text with no host is only stripped and
    // returned, not rejected.
    void normalizeServerUrl_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("as written") << "https://api.vostrel.id"
                                    << "https://api.vostrel.id";
        QTest::newRow("trailing slashes") << " https://api.vostrel.id// "
                                          << "https://api.vostrel.id";
        QTest::newRow("upper-case scheme and host") << "HTTPS://API.Vostrel.ID"
                                                    << "https://api.vostrel.id";
        QTest::newRow("default port written out") << "https://api.vostrel.id:443/"
                                                  << "https://api.vostrel.id";
        QTest::newRow("other port kept") << "https://api.vostrel.id:8443/"
                                         << "https://api.vostrel.id:8443";
        QTest::newRow("path kept") << "https://api.vostrel.id/agent/"
                                   << "https://api.vostrel.id/agent";
        QTest::newRow("no host") << "not a url/"
                                 << "not a url";
    }

    void normalizeServerUrl() {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        QCOMPARE(vostrel::normalizeServerUrl(text), normalized);
    }

    // The slug is the non-empty segment just before "pos", or else the first non-empty segment,
    // with its case kept. The base is the scheme, host and port. The self-order URL is the base
    // plus the lower-cased slug plus "/self-order", and it is absent when there is no base or no
    // slug.
    void venueSlugAndServerBaseFromPosUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("selfOrder");
        QTest::newRow("absent") << QString() << ""
                                << "none"
                                << "none";
        QTest::newRow("blank") << "  "
                               << ""
                               << "none"
                               << "none";
        QTest::newRow("does not parse") << "https://exa mple.id/cafe/pos"
                                        << ""
                                        << "none"
                                        << "none";
        QTest::newRow("slug before pos") << "https://pos.vostrel.id/cafe/pos"
                                         << "cafe"
                                         << "https://pos.vostrel.id"
                                         << "https://pos.vostrel.id/cafe/self-order";
        // No segment comes before "pos", so the first segment, "pos" itself, becomes the slug.
        QTest::newRow("only pos") << "https://pos.vostrel.id/pos"
                                  << "pos"
                                  << "https://pos.vostrel.id"
                                  << "https://pos.vostrel.id/pos/self-order";
        QTest::newRow("otherwise the first segment") << "https://pos.vostrel.id/a/b"
                                                     << "a"
                                                     << "https://pos.vostrel.id"
                                                     << "https://pos.vostrel.id/a/self-order";
        // "VR-12" is chosen because it sits right before "pos", not because it is first. Port 444
        // is kept in the base and the query is ignored.
        QTest::newRow("deeper path before pos") << "https://pos.vostrel.id:444/x/VR-12/pos/?q=1"
                                                << "VR-12"
                                                << "https://pos.vostrel.id:444"
                                                << "https://pos.vostrel.id:444/vr-12/self-order";
        QTest::newRow("empty segments skipped") << "https://pos.vostrel.id//cafe//pos"
                                                << "cafe"
                                                << "https://pos.vostrel.id"
                                                << "https://pos.vostrel.id/cafe/self-order";
        QTest::newRow("no path") << "https://pos.vostrel.id/"
                                 << ""
                                 << "https://pos.vostrel.id"
                                 << "none";
        // Without a host the slug still comes from the path, but there is no base, so there is no
        // self-order URL.
        QTest::newRow("no host") << "cafe/pos"
                                 << "cafe"
                                 << "none"
                                 << "none";
    }

    void venueSlugAndServerBaseFromPosUrl() {
        QFETCH(QString, url);
        QFETCH(QString, slug);
        QFETCH(QString, base);
        QFETCH(QString, selfOrder);
        // Only a null row becomes nullopt. Blank text is passed as a present value.
        const std::optional<QString> posUrl = url.isNull() ? std::nullopt : std::optional<QString>(url);
        QCOMPARE(venueSlugFromPosUrl(posUrl), slug);
        QCOMPARE(orNone(serverBaseFromPosUrl(posUrl)), base);
        QCOMPARE(orNone(selfOrderUrlFromPosUrl(posUrl)), selfOrder);
    }

    // normalizeVenueSlug trims whitespace and slashes from the ends and lower-cases the rest. A
    // leading " /" is tolerated by isVenueCode, but a slug that only contains a code is not a
    // code. venueCodeFromPosUrl returns the lower-cased slug only when it is a code.
    void venueCodes() {
        QCOMPARE(normalizeVenueSlug(QStringLiteral("  //VR-Cafe/ ")), QStringLiteral("vr-cafe"));
        QCOMPARE(normalizeVenueSlug(QStringLiteral("/ cafe /")), QStringLiteral("cafe"));
        QVERIFY(isVenueCode(QStringLiteral(" /VR-12")));
        QVERIFY(!isVenueCode(QStringLiteral("cafe-vr-12")));
        QCOMPARE(orNone(venueCodeFromPosUrl(QStringLiteral("https://pos.vostrel.id/VR-12/pos"))),
                 QStringLiteral("vr-12"));
        QCOMPARE(orNone(venueCodeFromPosUrl(QStringLiteral("https://pos.vostrel.id/cafe/pos"))),
                 QStringLiteral("none"));
        QCOMPARE(orNone(venueCodeFromPosUrl(std::nullopt)), QStringLiteral("none"));
    }

    // In these rows the server is handled as validateServerUrl handles it: its path is dropped and
    // it is lower-cased, and http is refused. The slug is normalized, and the result is
    // server/slug/pos, or absent when the server is refused or the slug normalizes to empty.
    void buildPosUrlFromSlug_data() {
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("posUrl");
        QTest::newRow("normalized server and slug") << " https://POS.vostrel.id/any/path "
                                                    << " /Cafe/ "
                                                    << "https://pos.vostrel.id/cafe/pos";
        QTest::newRow("server keeps its port") << "https://pos.vostrel.id:8443"
                                               << "cafe"
                                               << "https://pos.vostrel.id:8443/cafe/pos";
        QTest::newRow("server refused") << "http://pos.vostrel.id"
                                        << "cafe"
                                        << "none";
        QTest::newRow("empty slug") << "https://pos.vostrel.id"
                                    << " // "
                                    << "none";
    }

    // orNone turns an absent result into "none" to match the expected column.
    void buildPosUrlFromSlug() {
        QFETCH(QString, serverUrl);
        QFETCH(QString, slug);
        QFETCH(QString, posUrl);
        QCOMPARE(orNone(vostrel::buildPosUrlFromSlug(serverUrl, slug)), posUrl);
    }
};

// Generates a main that runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestServerUrlPolicy)
#include "tst_server_url_policy.moc"
