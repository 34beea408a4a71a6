#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/QQmlEngine>

#include <optional>

namespace vostrel {

// The window's size class, by its logical width.
enum class Breakpoint { compact, medium, expanded };

// What a screen's content is: a form, a page of lists and cards, or a dialog.
enum class ContentWidth { form, page, dialog };

// Below 600 compact, below 1024 medium, else (and for a width that is no number) expanded.
Breakpoint breakpointFor(double windowWidth);
QString breakpointName(Breakpoint breakpoint);
// None: as wide as the window allows.
std::optional<double> maxContentWidthFor(ContentWidth kind, Breakpoint breakpoint);
double pageGutterFor(Breakpoint breakpoint);

// The layout rules for one window width, for screens to centre and limit their content with. Bind
// windowWidth to the window's width (Window.width); an unlimited width reads as Infinity.
class ResponsiveContext : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)
    Q_PROPERTY(QString breakpoint READ breakpointText NOTIFY changed)
    Q_PROPERTY(bool isCompact READ isCompact NOTIFY changed)
    Q_PROPERTY(qreal pageGutter READ pageGutter NOTIFY changed)
    Q_PROPERTY(qreal formWidth READ formWidth NOTIFY changed)
    Q_PROPERTY(qreal pageWidth READ pageWidth NOTIFY changed)
    Q_PROPERTY(qreal dialogWidth READ dialogWidth NOTIFY changed)

public:
    explicit ResponsiveContext(QObject* parent = nullptr);

    qreal windowWidth() const { return _windowWidth; }
    void setWindowWidth(qreal width);

    Breakpoint breakpoint() const { return breakpointFor(_windowWidth); }
    QString breakpointText() const { return breakpointName(breakpoint()); }
    bool isCompact() const { return breakpoint() == Breakpoint::compact; }
    qreal pageGutter() const { return pageGutterFor(breakpoint()); }
    qreal formWidth() const { return maxContentWidth(QStringLiteral("form")); }
    qreal pageWidth() const { return maxContentWidth(QStringLiteral("page")); }
    qreal dialogWidth() const { return maxContentWidth(QStringLiteral("dialog")); }

    // kind: "form", "page" or "dialog"; Infinity when unlimited.
    Q_INVOKABLE qreal maxContentWidth(const QString& kind) const;
    // The width content of that kind takes inside available logical pixels.
    Q_INVOKABLE qreal contentConstraints(const QString& kind, qreal available) const;

Q_SIGNALS:
    void changed();

private:
    qreal _windowWidth = 0;
};

} // namespace vostrel
