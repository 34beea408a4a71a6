#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>

namespace vostrel {

// One element of a document read by readTolerantXml: names and attribute names without their
// namespace prefix, whatever prefix (or none) the sender chose.
struct XmlElement {
    QString name;
    QMap<QString, QString> attributes;
    // The element's own character data, children's text left out.
    QString text;
    QList<XmlElement> children;

    // The first element of that name at any depth below this one, in document order.
    const XmlElement* find(const QString& elementName) const;
    // Every element of that name at any depth below this one, in document order; an element of
    // that name inside a match is not searched.
    QList<const XmlElement*> findAll(const QString& elementName) const;
    // The trimmed text of the first element of that name that holds no child element.
    std::optional<QString> textOf(const QString& elementName) const;
    // The attribute as an integer (whole text an optional minus sign and digits); none otherwise.
    std::optional<qint64> integerAttribute(const QString& attribute) const;
};

// An integer written as an optional minus sign and digits with white space around; none otherwise.
std::optional<qint64> parseWholeInteger(const QString& text);

// Reads documents from devices that bind namespaces loosely (foreign, undeclared or no prefixes):
// namespaces are not processed and prefixes are dropped. A malformed document is read up to its
// first fault; what came before it is kept. A root holding the top-level elements is returned.
XmlElement readTolerantXml(const QByteArray& document);

} // namespace vostrel
