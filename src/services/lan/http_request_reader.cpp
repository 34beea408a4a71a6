/*
 * Wraps the nodejs http-parser so that one request is read in two stages. _parseHead feeds bytes,
 * within the head limit, until the headers-complete callback pauses the parser; _parseBody runs
 * after readBody until the message-complete callback pauses it again. Parser holds the C parser,
 * its callbacks and the header being put together, and reaches the reader through the parser's
 * data pointer. The callbacks write straight into the reader's head and body. Bytes not yet taken
 * wait in _pending, and every final state drops them.
 */
#include "services/lan/http_request_reader.h"

#include <http_parser.h>

#include <algorithm>
#include <limits>

namespace vostrel {

struct HttpRequestReader::Parser {
    http_parser parser{};
    http_parser_settings settings{};
    HttpRequestReader* reader = nullptr;
    QByteArray field;
    QByteArray value;
    bool inValue = false;
    bool headDone = false;
    bool messageDone = false;
    bool bodyOverflow = false;

    static Parser& of(http_parser* parser) { return *static_cast<Parser*>(parser->data); }

    // A header is stored once a name is held or its value began, so a name with an empty value
    // still counts; names are lowered here so that lookups can compare exactly.
    void commitHeader() {
        if (!field.isEmpty() || inValue) {
            reader->_head.headers.append({field.toLower(), value});
        }
        field.clear();
        value.clear();
        inValue = false;
    }

    static int onUrl(http_parser* parser, const char* at, size_t length) {
        of(parser).reader->_head.target.append(at, qsizetype(length));
        return 0;
    }

    static int onHeaderField(http_parser* parser, const char* at, size_t length) {
        Parser& self = of(parser);
        // The parser may split a name or a value across calls; a new name after a value means the
        // previous header is whole.
        if (self.inValue) {
            self.commitHeader();
        }
        self.field.append(at, qsizetype(length));
        return 0;
    }

    static int onHeaderValue(http_parser* parser, const char* at, size_t length) {
        Parser& self = of(parser);
        self.inValue = true;
        self.value.append(at, qsizetype(length));
        return 0;
    }

    static int onHeadersComplete(http_parser* parser) {
        Parser& self = of(parser);
        self.commitHeader();
        HttpRequestHead& head = self.reader->_head;
        // The method comes from the parser's code rather than the bytes sent, so it is always
        // spelled the way the parser names it.
        head.method = QByteArray(http_method_str(static_cast<http_method>(parser->method)));
        head.path = pathOf(head.target, parser->method == HTTP_CONNECT);
        self.headDone = true;
        // The body stays unread until the server has looked at the head.
        http_parser_pause(parser, 1);
        return 0;
    }

    static int onBody(http_parser* parser, const char* at, size_t length) {
        Parser& self = of(parser);
        QByteArray& body = self.reader->_body;
        // Checked in 64 bits before appending, so a piece that would pass the limit is refused
        // whole; returning nonzero makes the parser stop with a callback error.
        if (quint64(body.size()) + length > quint64(self.reader->_bodyLimit)) {
            self.bodyOverflow = true;
            return 1;
        }
        body.append(at, qsizetype(length));
        return 0;
    }

    static int onMessageComplete(http_parser* parser) {
        of(parser).messageDone = true;
        // One request per connection: whatever follows is not read.
        http_parser_pause(parser, 1);
        return 0;
    }

    static QByteArray pathOf(const QByteArray& target, bool isConnect) {
        // A target in origin form is cut at the first '?' or '#', so "/print?x=1#a" gives
        // "/print".
        if (target.startsWith('/')) {
            qsizetype end = target.size();
            for (const char stop : {'?', '#'}) {
                const qsizetype at = target.indexOf(stop);
                if (at >= 0) {
                    end = std::min(end, at);
                }
            }
            return target.left(end);
        }
        http_parser_url url;
        http_parser_url_init(&url);
        // Absolute and CONNECT targets go through the parser's URL splitter; when it fails or
        // finds no path, the whole target stands as the path.
        if (http_parser_parse_url(target.constData(), size_t(target.size()), isConnect ? 1 : 0, &url) != 0 ||
            (url.field_set & (1 << UF_PATH)) == 0) {
            return target;
        }
        return target.mid(url.field_data[UF_PATH].off, url.field_data[UF_PATH].len);
    }
};

std::optional<QByteArray> HttpRequestHead::header(QByteArrayView lowerCaseName) const {
    std::optional<QByteArray> joined;
    for (const auto& [name, value] : headers) {
        if (name != lowerCaseName) {
            continue;
        }
        // Two "authorization" headers "a" and "b" give "a, b".
        if (joined) {
            joined->append(", ").append(value);
        } else {
            joined = value;
        }
    }
    return joined;
}

HttpRequestReader::HttpRequestReader(qsizetype maxHeadBytes)
    : _parser(std::make_unique<Parser>())
    , _maxHeadBytes(maxHeadBytes) {
    http_parser_init(&_parser->parser, HTTP_REQUEST);
    // The callbacks find this Parser through data and the reader through reader; both stay valid
    // because the reader owns the Parser and cannot be copied.
    _parser->parser.data = _parser.get();
    _parser->reader = this;
    http_parser_settings& settings = _parser->settings;
    http_parser_settings_init(&settings);
    settings.on_url = &Parser::onUrl;
    settings.on_header_field = &Parser::onHeaderField;
    settings.on_header_value = &Parser::onHeaderValue;
    settings.on_headers_complete = &Parser::onHeadersComplete;
    settings.on_body = &Parser::onBody;
    settings.on_message_complete = &Parser::onMessageComplete;
}

HttpRequestReader::~HttpRequestReader() = default;

bool HttpRequestReader::isFinal() const {
    return _state == State::complete || _state == State::malformed || _state == State::headTooLarge ||
           _state == State::bodyTooLarge;
}

bool HttpRequestReader::expectsContinue() const {
    const std::optional<QByteArray> expect = _head.header("expect");
    return expect && expect->trimmed().compare("100-continue", Qt::CaseInsensitive) == 0;
}

void HttpRequestReader::feed(QByteArrayView bytes) {
    // An empty feed returns early, since handing http-parser zero bytes tells it the connection
    // ended.
    if (isFinal() || bytes.isEmpty()) {
        return;
    }
    _pending.append(bytes.data(), bytes.size());
    if (_state == State::readingHead) {
        _parseHead();
    } else if (_state == State::readingBody) {
        _parseBody();
    }
}

void HttpRequestReader::readBody(qsizetype limit) {
    if (_state != State::headComplete) {
        return;
    }
    _bodyLimit = limit;
    _state = State::readingBody;
    const http_parser& parser = _parser->parser;
    const bool chunked = (parser.flags & F_CHUNKED) != 0;
    const quint64 declared = parser.content_length;
    // content_length is all ones when no length was sent; only a declared, unchunked length is
    // judged here, and everything else by onBody as its bytes arrive.
    if (!chunked && declared != std::numeric_limits<quint64>::max() && declared > quint64(limit)) {
        _state = State::bodyTooLarge;
        _pending.clear();
        return;
    }
    _parseBody();
}

void HttpRequestReader::_parseHead() {
    while (_state == State::readingHead && !_pending.isEmpty()) {
        // The parser gets at most what is left of the head budget, so it cannot read past the
        // limit: with a limit of 8192 and 8000 used, a 500-byte read passes only 192.
        const qsizetype allowed = _maxHeadBytes - _headBytes;
        if (allowed <= 0) {
            _state = State::headTooLarge;
            break;
        }
        const qsizetype chunk = std::min(_pending.size(), allowed);
        const size_t used =
            http_parser_execute(&_parser->parser, &_parser->settings, _pending.constData(), size_t(chunk));
        const http_errno error = HTTP_PARSER_ERRNO(&_parser->parser);
        _headBytes += qsizetype(used);
        _pending.remove(0, qsizetype(used));
        // headDone is checked before the error code, because the pause it set shows as a paused
        // error; unpausing lets _parseBody go on with the same parser.
        if (_parser->headDone) {
            http_parser_pause(&_parser->parser, 0);
            _state = State::headComplete;
            return;
        }
        // A parser that stopped, or left bytes unused, before the head ended has met something it
        // cannot read as HTTP.
        if (error != HPE_OK || qsizetype(used) < chunk) {
            _state = State::malformed;
        }
    }
    // A spent head budget with no end of head is too large rather than unfinished.
    if (_state == State::readingHead && _headBytes >= _maxHeadBytes) {
        _state = State::headTooLarge;
    }
    if (isFinal()) {
        _pending.clear();
    }
}

void HttpRequestReader::_parseBody() {
    if (_pending.isEmpty()) {
        return;
    }
    const size_t used = http_parser_execute(&_parser->parser, &_parser->settings, _pending.constData(),
                                            size_t(_pending.size()));
    const http_errno error = HTTP_PARSER_ERRNO(&_parser->parser);
    // messageDone comes first because its pause shows as an error; overflow also shows as a
    // callback error, so it is told apart before the general case.
    if (_parser->messageDone) {
        _state = State::complete;
    } else if (_parser->bodyOverflow) {
        _state = State::bodyTooLarge;
    } else if (error != HPE_OK || used < size_t(_pending.size())) {
        _state = State::malformed;
    }
    // The pending bytes go in every case: the parser took them all, paused at the end of the
    // message, or stopped.
    _pending.clear();
}

} // namespace vostrel
