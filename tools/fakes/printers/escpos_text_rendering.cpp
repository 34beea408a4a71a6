#include "escpos_text_rendering.h"

#include <QtCore/QStringDecoder>
#include <QtCore/QStringList>

namespace vostrel::fakes {

namespace {

constexpr char kDle = 0x10;
constexpr char kEsc = 0x1B;
constexpr char kFs = 0x1C;
constexpr char kGs = 0x1D;
constexpr int kDotsPerCharacter = 12;

// Text bytes as UTF-8 when they are valid UTF-8, else as Latin-1 (a single-byte code page).
QString decodeText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        text = QString::fromLatin1(bytes);
    }
    return text;
}

class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : _bytes(bytes) {}

    EscposTextRendering run() {
        while (_at < _bytes.size()) {
            const char c = _bytes[_at++];
            switch (c) {
            case '\n':
                _endLine(true);
                break;
            case '\r':
                break;
            case '\t':
                _line.append(' ');
                break;
            case kDle:
                _realTime();
                break;
            case kEsc:
                _esc();
                break;
            case kGs:
                _gs();
                break;
            case kFs:
                _fs();
                break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20) {
                    _line.append(c);
                    _prints = true;
                }
                break;
            }
        }
        _endLine(false);
        return {_lines.join(QLatin1Char('\n')) + (_lines.isEmpty() ? QString() : QStringLiteral("\n")),
                _prints};
    }

private:
    int _byte(qsizetype offset = 0) const {
        const qsizetype index = _at + offset;
        return index < _bytes.size() ? static_cast<unsigned char>(_bytes[index]) : 0;
    }
    void _skip(qsizetype count) { _at = qMin(_bytes.size(), _at + count); }

    void _endLine(bool always) {
        if (always || !_line.isEmpty()) {
            const QString text = decodeText(_line);
            _lines.append(text.trimmed().isEmpty() ? QString() : text);
        }
        _line.clear();
    }
    // Moves the line on to column, or at least one space past its text.
    void _padTo(int column) {
        const int length = int(decodeText(_line).size());
        if (length < column) {
            _line.append(QByteArray(column - length, ' '));
        } else if (length > 0 && !_line.endsWith(' ')) {
            _line.append(' ');
        }
    }

    void _marker(const QString& text) {
        _endLine(false);
        _lines.append(text);
        _prints = true;
    }

    // DLE EOT n and DLE DC4 fn m t: status requests and pulses, answered at once, never printed.
    void _realTime() {
        if (_byte() == 0x04) {
            _skip(2);
        } else if (_byte() == 0x14) {
            _skip(4);
        } else {
            _skip(1);
        }
    }

    void _esc() {
        const int command = _byte();
        _skip(1);
        switch (command) {
        case '@':
        case '2':
        case '<':
            break;
        case 'd':
        case 'J':
            // Feeding finishes the line being built.
            _skip(1);
            _endLine(false);
            _prints = true;
            break;
        case 'p':
            _skip(3);
            _marker(QStringLiteral("[drawer kick]"));
            break;
        case '$':
            // Absolute position in dots: columns become spaces, at 12 dots a character (font A).
            _padTo((_byte() + 256 * _byte(1)) / kDotsPerCharacter);
            _skip(2);
            break;
        case '\\': {
            const int dots = qint16(quint16(_byte() + 256 * _byte(1)));
            if (dots > 0) {
                _padTo(int(decodeText(_line).size()) + qMax(1, dots / kDotsPerCharacter));
            }
            _skip(2);
            break;
        }
        case 'c':
            _skip(2);
            break;
        case 'D':
            while (_at < _bytes.size() && _bytes[_at] != '\0') {
                _skip(1);
            }
            _skip(1);
            break;
        case '*': {
            const int mode = _byte();
            const int dots = _byte(1) + 256 * _byte(2);
            _skip(3 + ((mode == 32 || mode == 33) ? 3 * dots : dots));
            _marker(QStringLiteral("[image %1 dots wide]").arg(dots));
            break;
        }
        default:
            // The rest of the set takes one parameter byte (!, E, G, -, a, t, M, R, V, {, r, 3, ...).
            _skip(1);
            break;
        }
    }

    void _gs() {
        const int command = _byte();
        _skip(1);
        switch (command) {
        case 'V': {
            const int mode = _byte();
            _skip(mode >= 65 ? 2 : 1);
            _marker(QStringLiteral("--- cut ---"));
            break;
        }
        case 'v': {
            // GS v 0 m xL xH yL yH, then x bytes per row for y rows.
            const int widthBytes = _byte(2) + 256 * _byte(3);
            const int height = _byte(4) + 256 * _byte(5);
            _skip(6 + qsizetype(widthBytes) * height);
            _marker(QStringLiteral("[image %1x%2]").arg(widthBytes * 8).arg(height));
            break;
        }
        case '(':
            _gsParenthesis();
            break;
        case 'k': {
            const int system = _byte();
            _skip(1);
            if (system <= 6) {
                while (_at < _bytes.size() && _bytes[_at] != '\0') {
                    _skip(1);
                }
                _skip(1);
            } else {
                const int length = _byte();
                _skip(1 + length);
            }
            _marker(QStringLiteral("[barcode]"));
            break;
        }
        case 'L':
        case 'W':
        case 'P':
            _skip(2);
            break;
        case '*': {
            const int x = _byte();
            const int y = _byte(1);
            _skip(2 + qsizetype(x) * y * 8);
            break;
        }
        case '/':
            _skip(1);
            _marker(QStringLiteral("[image]"));
            break;
        default:
            // !, B, b, H, h, w, f, a, r, I and the like take one parameter byte.
            _skip(1);
            break;
        }
    }

    // GS ( k (2D codes) and GS ( L (graphics): a two-byte length, then that many bytes.
    void _gsParenthesis() {
        const int kind = _byte();
        const qsizetype length = _byte(1) + 256 * _byte(2);
        const int codeKind = _byte(3);
        const int function = _byte(4);
        if (kind == 'k' && codeKind == 49 && function == 81) {
            _marker(QStringLiteral("[QR code]"));
        } else if (kind == 'L' && length >= 10 && function == 112) {
            // pL pH m fn a bx by c xL xH yL yH, then the dots.
            const int width = _byte(9) + 256 * _byte(10);
            const int height = _byte(11) + 256 * _byte(12);
            _marker(QStringLiteral("[image %1x%2]").arg(width).arg(height));
        }
        _skip(3 + length);
    }

    void _fs() {
        const int command = _byte();
        _skip(1);
        switch (command) {
        case '.':
        case '&':
            break;
        case 'p':
            _skip(2);
            _marker(QStringLiteral("[image]"));
            break;
        default:
            _skip(1);
            break;
        }
    }

    const QByteArray& _bytes;
    qsizetype _at = 0;
    QByteArray _line;
    QStringList _lines;
    bool _prints = false;
};

} // namespace

EscposTextRendering renderEscposAsText(const QByteArray& bytes) {
    return Reader(bytes).run();
}

} // namespace vostrel::fakes
