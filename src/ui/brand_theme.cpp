#include "ui/brand_theme.h"

#include "state/agent_state.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QUrl>
#include <QtGui/QFontDatabase>

namespace vostrel {

namespace {

QPointer<BrandTheme> s_instance;

} // namespace

BrandTheme::BrandTheme(QObject* parent)
    : QObject(parent) {
}

BrandTheme* BrandTheme::instance() {
    if (s_instance == nullptr) {
        s_instance = new BrandTheme(QCoreApplication::instance());
    }
    return s_instance.data();
}

BrandTheme* BrandTheme::create(QQmlEngine*, QJSEngine*) {
    BrandTheme* theme = instance();
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

void BrandTheme::attach(AgentState& state) {
    detach();
    _state = &state;
    _connection = connect(&state, &AgentState::changed, this, [this] {
        if (_state != nullptr) {
            setBrand(_state->brand());
        }
    });
    setBrand(state.brand());
}

void BrandTheme::detach() {
    disconnect(_connection);
    _state = nullptr;
    setBrand(PlatformBrand::builtIn());
}

QString BrandTheme::logoUrl() const {
    const QString logo = _brand.displayLogo();
    const QUrl url(logo);
    const bool web = url.isValid() && !url.host().isEmpty() &&
                     (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    return web ? logo : QString();
}

QColor BrandTheme::lowSurface() const {
    const QColor base = surface();
    const QColor tint = primary();
    constexpr double kTint = 0.04;
    return QColor::fromRgbF(float(base.redF() * (1 - kTint) + tint.redF() * kTint),
                            float(base.greenF() * (1 - kTint) + tint.greenF() * kTint),
                            float(base.blueF() * (1 - kTint) + tint.blueF() * kTint));
}

QString BrandTheme::monospaceFamily() const {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

void BrandTheme::setBrand(const PlatformBrand& brand) {
    if (brand == _brand) {
        return;
    }
    _brand = brand;
    Q_EMIT changed();
}

} // namespace vostrel
