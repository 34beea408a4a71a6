#include "ui/responsive_context.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vostrel {

Breakpoint breakpointFor(double windowWidth) {
    if (std::isnan(windowWidth) || windowWidth >= 1024) {
        return Breakpoint::expanded;
    }
    return windowWidth >= 600 ? Breakpoint::medium : Breakpoint::compact;
}

QString breakpointName(Breakpoint breakpoint) {
    switch (breakpoint) {
    case Breakpoint::compact:
        return QStringLiteral("compact");
    case Breakpoint::medium:
        return QStringLiteral("medium");
    case Breakpoint::expanded:
        break;
    }
    return QStringLiteral("expanded");
}

std::optional<double> maxContentWidthFor(ContentWidth kind, Breakpoint breakpoint) {
    if (breakpoint == Breakpoint::compact) {
        return std::nullopt;
    }
    const bool medium = breakpoint == Breakpoint::medium;
    switch (kind) {
    case ContentWidth::form:
        return medium ? 520 : 560;
    case ContentWidth::page:
        return medium ? 720 : 840;
    case ContentWidth::dialog:
        break;
    }
    return medium ? 480 : 520;
}

double pageGutterFor(Breakpoint breakpoint) {
    return breakpoint == Breakpoint::expanded ? 28 : 20;
}

ResponsiveContext::ResponsiveContext(QObject* parent)
    : QObject(parent) {
}

void ResponsiveContext::setWindowWidth(qreal width) {
    if (width == _windowWidth) {
        return;
    }
    _windowWidth = width;
    Q_EMIT changed();
}

qreal ResponsiveContext::maxContentWidth(const QString& kind) const {
    ContentWidth contentWidth = ContentWidth::page;
    if (kind == QLatin1String("form")) {
        contentWidth = ContentWidth::form;
    } else if (kind == QLatin1String("dialog")) {
        contentWidth = ContentWidth::dialog;
    }
    return maxContentWidthFor(contentWidth, breakpoint()).value_or(std::numeric_limits<qreal>::infinity());
}

qreal ResponsiveContext::contentConstraints(const QString& kind, qreal available) const {
    return std::min(available, maxContentWidth(kind));
}

} // namespace vostrel
