/*
 * Checks how the brand record from the server becomes display values. fromJson trims texts and
 * fills defaults, and toJson writes the record back. toBrand turns the colour texts into ARGB
 * numbers, and parseBrandHex reads one colour text against a fallback. The record keeps its
 * colours as text, which are parsed only in toBrand.
 */
#include "data/api/dtos/platform_brand_dto.h"
#include "shared/transport_errors.h"

#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

class TestPlatformBrandDto : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Only six hex digits are read, in either case and with at most one leading #. Blanks around
    // the text or after the # are skipped, and the result gets a full alpha byte, so 0f766e gives
    // 0xFF0F766E. Every other row gives the fallback passed in, even eight digits that carry their
    // own alpha.
    void readsColourTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("expected");

        QTest::newRow("six digits") << "#0F766E" << quint32(0xFF0F766E);
        QTest::newRow("lower case, no hash") << "0f766e" << quint32(0xFF0F766E);
        QTest::newRow("blanks around the hash") << "  #0F766E " << quint32(0xFF0F766E);
        QTest::newRow("blank after the hash") << "# 0F766E" << quint32(0xFF0F766E);
        QTest::newRow("five digits") << "#5850E" << quint32(0xFF5850EC);
        QTest::newRow("seven digits") << "#5850ECC" << quint32(0xFF5850EC);
        QTest::newRow("eight digits with alpha") << "#805850EC" << quint32(0xFF5850EC);
        QTest::newRow("not hex") << "#GGGGGG" << quint32(0xFF5850EC);
        QTest::newRow("a colour name") << "purple" << quint32(0xFF5850EC);
        QTest::newRow("sign inside") << "#+12345" << quint32(0xFF5850EC);
        QTest::newRow("two hashes") << "##123456" << quint32(0xFF5850EC);
        QTest::newRow("empty") << "" << quint32(0xFF5850EC);
    }

    void readsColourTexts() {
        QFETCH(QString, text);
        QFETCH(quint32, expected);
        QCOMPARE(parseBrandHex(text, 0xFF5850EC), expected);
    }

    void fillsDefaultsAndTrims() {
        const PlatformBrandDto dto =
            PlatformBrandDto::fromJson(Json{{"name", "  Kopi Co  "},
                                            {"short_name", "   "},
                                            {"tagline", 42},
                                            {"logo_url", " https://cdn.test/logo.png "},
                                            {"color_primary", "#5850E"},
                                            {"color_primary_contrast", nullptr},
                                            {"color_secondary", "#12ab34"},
                                            {"color_surface", ""},
                                            {"color_text", "nope"}});
        QCOMPARE(dto.name, QStringLiteral("Kopi Co"));
        // A blank short_name falls back to the trimmed name, and a number given as tagline is
        // dropped.
        QCOMPARE(dto.shortName, QStringLiteral("Kopi Co"));
        QCOMPARE(dto.tagline, std::nullopt);
        QCOMPARE(dto.logoUrl, QStringLiteral("https://cdn.test/logo.png"));
        QCOMPARE(dto.markUrl, QString());
        // Null and empty colour texts both become #FFFFFF for contrast and surface.
        QCOMPARE(dto.colorPrimaryContrast, QStringLiteral("#FFFFFF"));
        QCOMPARE(dto.colorSurface, QStringLiteral("#FFFFFF"));

        // toBrand parses each colour with its own fallback. The five-digit primary gives
        // 0xFF5850EC, and "nope" as text gives 0xFF111827, the same values the empty object writes
        // as defaults.
        const PlatformBrand brand = dto.toBrand();
        QCOMPARE(brand.displayName, QStringLiteral("Kopi Co"));
        QCOMPARE(brand.primaryColor, quint32(0xFF5850EC));
        QCOMPARE(brand.primaryContrastColor, quint32(0xFFFFFFFF));
        QCOMPARE(brand.secondaryColor, quint32(0xFF12AB34));
        QCOMPARE(brand.surfaceColor, quint32(0xFFFFFFFF));
        QCOMPARE(brand.textColor, quint32(0xFF111827));
        // With a logo and no mark, displayLogo is the logo.
        QCOMPARE(brand.displayLogo(), QStringLiteral("https://cdn.test/logo.png"));
    }

    void anEmptyObjectIsTheDefaultBrand() {
        const PlatformBrandDto dto = PlatformBrandDto::fromJson(Json::object());
        QCOMPARE(dto.name, QStringLiteral("Vostrel"));
        QCOMPARE(dto.shortName, QStringLiteral("Vostrel"));
        // ordered_json keeps member order, so the dump comparison also pins the order. A missing
        // tagline is left out rather than written as null.
        const Json expected{{"name", "Vostrel"},
                            {"short_name", "Vostrel"},
                            {"logo_url", ""},
                            {"mark_url", ""},
                            {"color_primary", "#5850EC"},
                            {"color_primary_contrast", "#FFFFFF"},
                            {"color_secondary", "#7C3AED"},
                            {"color_surface", "#FFFFFF"},
                            {"color_text", "#111827"}};
        QCOMPARE(dto.toJson().dump(), expected.dump());
    }

    void writtenFormReadsBackTheSame() {
        PlatformBrandDto dto;
        dto.name = QStringLiteral("Kopi Co");
        dto.shortName = QStringLiteral("Kopi");
        dto.tagline = QStringLiteral("Fresh every day");
        dto.markUrl = QStringLiteral("https://cdn.test/mark.png");
        dto.colorPrimary = QStringLiteral("#0F766E");
        const Json written = dto.toJson();
        QCOMPARE(written.at("tagline").get<std::string>(), std::string("Fresh every day"));
        // Reading the written JSON back gives an equal record for every member set here.
        QCOMPARE(PlatformBrandDto::fromJson(written), dto);
        // With a mark and no logo, displayLogo is the mark.
        QCOMPARE(dto.toBrand().displayLogo(), QStringLiteral("https://cdn.test/mark.png"));
    }

    void refusesWhatIsNoObject() {
        // Anything that is not a JSON object, here an array or a bare string, throws
        // MalformedDataError rather than yielding the default brand.
        QVERIFY_THROWS_EXCEPTION(MalformedDataError, PlatformBrandDto::fromJson(Json::array()));
        QVERIFY_THROWS_EXCEPTION(MalformedDataError, PlatformBrandDto::fromJson(Json("Vostrel")));
    }
};

QTEST_GUILESS_MAIN(TestPlatformBrandDto)
#include "tst_platform_brand_dto.moc"
