#pragma once

#include <QtCore/QObject>
#include <QtCore/QVariantList>
#include <QtQml/QQmlEngine>

namespace vostrel {

// How a new printer is reached, in the order the entry sheet may offer them.
enum class EntryMethod { scan, network, bluetooth, windowsUsb };

// The cards of the brand sheet and of the entry sheet. A card is a map with "title",
// "description", "highlighted", "badge" (a discovery-capable brand) and "value" (the profile or the
// entry method as a number).
class PrinterChoices : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;

    Q_INVOKABLE static QVariantList brandCards();
    Q_INVOKABLE static QString entryTitle(int profile);
    Q_INVOKABLE static QString entryText(int profile);
    Q_INVOKABLE static QVariantList entryCards(int profile);
};

} // namespace vostrel
