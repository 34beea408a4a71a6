/*
 * Reads XML bytes into a tree of XmlElement and searches it. readTolerantXml drives
 * QXmlStreamReader with namespace processing off, strips prefixes from element and attribute
 * names, and drops xmlns declarations. It builds the tree by keeping a stack of pointers to the
 * elements still open, with a nameless root at the bottom. The search helpers all walk children
 * depth-first in document order. They differ in whether a match is searched further and whether it
 * must have no children. parseWholeInteger refuses anything toLongLong could overflow on.
 */
#include "shared/tolerant_xml.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QXmlStreamReader>

namespace vostrel {

namespace {

QString localName(QStringView qualified) {
    // The last colon decides, so "a:b:c" yields "c"; a name without a colon is kept whole.
    const qsizetype colon = qualified.lastIndexOf(u':');
    return (colon >= 0 ? qualified.mid(colon + 1) : qualified).toString();
}

const XmlElement* findIn(const XmlElement& element, const QString& name) {
    for (const XmlElement& child : element.children) {
        if (child.name == name) {
            return &child;
        }
        // A child is tested before its own descendants, and those before the next sibling:
        // pre-order, first hit wins.
        if (const XmlElement* found = findIn(child, name)) {
            return found;
        }
    }
    return nullptr;
}

void collect(const XmlElement& element, const QString& name, QList<const XmlElement*>& found) {
    for (const XmlElement& child : element.children) {
        if (child.name == name) {
            // A match is not descended into, so for <x><x/></x> only the outer x is found.
            found.append(&child);
        } else {
            collect(child, name, found);
        }
    }
}

const XmlElement* findLeaf(const XmlElement& element, const QString& name) {
    for (const XmlElement& child : element.children) {
        // A same-named element that has children is passed over but still searched. So for
        // <a><a>t</a></a>, textOf("a") returns the inner "t".
        if (child.name == name && child.children.isEmpty()) {
            return &child;
        }
        if (const XmlElement* found = findLeaf(child, name)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

const XmlElement* XmlElement::find(const QString& elementName) const {
    return findIn(*this, elementName);
}

QList<const XmlElement*> XmlElement::findAll(const QString& elementName) const {
    QList<const XmlElement*> found;
    collect(*this, elementName, found);
    return found;
}

std::optional<QString> XmlElement::textOf(const QString& elementName) const {
    if (const XmlElement* leaf = findLeaf(*this, elementName)) {
        return leaf->text.trimmed();
    }
    return std::nullopt;
}

std::optional<qint64> XmlElement::integerAttribute(const QString& attribute) const {
    const auto it = attributes.constFind(attribute);
    // A missing attribute and an unreadable one both give none.
    return it == attributes.cend() ? std::nullopt : parseWholeInteger(*it);
}

std::optional<qint64> parseWholeInteger(const QString& text) {
    // At most 18 digits keeps every accepted value below the qint64 maximum, so toLongLong cannot
    // overflow. A plus sign is refused, and leading zeros are accepted ("007" reads 7).
    static const QRegularExpression whole(QStringLiteral(R"(^\s*-?\d{1,18}\s*$)"));
    if (!whole.match(text).hasMatch()) {
        return std::nullopt;
    }
    return text.trimmed().toLongLong();
}

XmlElement readTolerantXml(const QByteArray& document) {
    XmlElement root;
    // The back of this list is the element receiving new children and text.
    QList<XmlElement*> open{&root};
    QXmlStreamReader reader(document);
    reader.setNamespaceProcessing(false);
    // The loop also ends at the reader's first error. Elements already appended stay in the tree.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            XmlElement element;
            element.name = localName(reader.qualifiedName());
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                const QStringView qualified = attribute.qualifiedName();
                // Namespace declarations are not kept as attributes.
                if (qualified == u"xmlns" || qualified.startsWith(u"xmlns:")) {
                    continue;
                }
                // When two attributes share a local name after the prefix is dropped, QMap::insert
                // keeps the later one.
                element.attributes.insert(localName(qualified), attribute.value().toString());
            }
            open.last()->children.append(std::move(element));
            // This pointer into the parent's list stays valid, because that list grows again only
            // after this child has closed and left the stack.
            open.append(&open.last()->children.last());
            break;
        }
        case QXmlStreamReader::EndElement:
            // Keeps the root on the stack, so a surplus end tag cannot pop it.
            if (open.size() > 1) {
                open.removeLast();
            }
            break;
        case QXmlStreamReader::Characters:
            // Character pieces split by child elements are concatenated, whitespace between tags
            // included; textOf trims the result.
            open.last()->text += reader.text();
            break;
        default:
            break;
        }
    }
    return root;
}

} // namespace vostrel
