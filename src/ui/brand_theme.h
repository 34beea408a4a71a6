#pragma once

#include "models/platform_brand.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtQml/QQmlEngine>

namespace vostrel {

class AgentState;

// The brand the screens wear: the window title, the theme's colours and the logo. It follows the
// agent state's brand; before the state exists it is the built-in brand.
class BrandTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString shortName READ shortName NOTIFY changed)
    Q_PROPERTY(QString tagline READ tagline NOTIFY changed)
    Q_PROPERTY(QString logoUrl READ logoUrl NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor primaryContrast READ primaryContrast NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    // The low surface behind pages and the loading screen: the surface tinted towards the primary.
    Q_PROPERTY(QColor lowSurface READ lowSurface NOTIFY changed)
    // The system's fixed-pitch family, for keys, codes and URLs.
    Q_PROPERTY(QString monospaceFamily READ monospaceFamily CONSTANT)

public:
    // No default constructor: Qt 6.4 would build its own singleton from it instead of asking create().
    explicit BrandTheme(QObject* parent);

    static BrandTheme* instance();
    static BrandTheme* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    // Follows state's brand until detached (or state is gone).
    void attach(AgentState& state);
    void detach();

    const PlatformBrand& brand() const { return _brand; }
    QString displayName() const { return _brand.displayName; }
    QString shortName() const { return _brand.shortName; }
    QString tagline() const { return _brand.tagline.value_or(QString()); }
    // The display logo when it is a web address; the backend's text never makes the window read
    // local files or resources.
    QString logoUrl() const;
    QColor primary() const { return QColor::fromRgba(_brand.primaryColor); }
    QColor primaryContrast() const { return QColor::fromRgba(_brand.primaryContrastColor); }
    QColor secondary() const { return QColor::fromRgba(_brand.secondaryColor); }
    QColor surface() const { return QColor::fromRgba(_brand.surfaceColor); }
    QColor text() const { return QColor::fromRgba(_brand.textColor); }
    QColor lowSurface() const;
    QString monospaceFamily() const;

Q_SIGNALS:
    void changed();

private:
    void setBrand(const PlatformBrand& brand);

    PlatformBrand _brand = PlatformBrand::builtIn();
    QPointer<AgentState> _state;
    QMetaObject::Connection _connection;
};

} // namespace vostrel
