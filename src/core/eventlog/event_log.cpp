/*
 * Collects what happens in the application as records in a bounded in-memory queue. The entry
 * points build a record and hand it to add, which masks secrets, stores it, drops the oldest
 * records over the cap and then signals observers. Response bodies are masked by scanning the JSON
 * text itself instead of parsing and writing it again, so incomplete or malformed JSON is handled
 * too and the rest of the text keeps its exact form.
 */
#include "core/eventlog/event_log.h"

EventLog &EventLog::instance() {
    static EventLog log;
    return log;
}

EventLog::EventLog(QObject *parent) : QObject(parent) {}

namespace {
EventRecord messageRecord(EventRecord::Kind kind, const QString &message) {
    EventRecord record;
    record.kind = kind;
    record.timeUs = nowMicroseconds();
    record.message = message;
    return record;
}
} // namespace

void EventLog::info(const QString &message) {
    add(messageRecord(EventRecord::Kind::Information, message));
}

void EventLog::error(const QString &message) {
    add(messageRecord(EventRecord::Kind::Error, message));
}

quint32 EventLog::httpRequest(qint64 sendTimeUs, const QString &url, const QString &method,
                              const HttpHeaders &headers) {
    EventRecord record;
    record.kind = EventRecord::Kind::HttpRequest;
    record.timeUs = sendTimeUs;
    // The response derives the same identifier from the same send time, so no table of open
    // exchanges is kept. The caller must pass httpResponse the exact sendTimeUs used here; two
    // requests with an equal send time share an identifier.
    record.exchangeId = exchangeIdFor(sendTimeUs);
    record.url = url;
    record.method = method;
    record.headers = headers;
    // Read before the record is moved into add.
    const quint32 id = record.exchangeId;
    add(std::move(record));
    return id;
}

void EventLog::httpResponse(qint64 sendTimeUs, int status, const HttpHeaders &headers, const QString &body,
                            const QString &url) {
    EventRecord record;
    record.kind = EventRecord::Kind::HttpResponse;
    record.timeUs = nowMicroseconds();
    record.exchangeId = exchangeIdFor(sendTimeUs);
    record.status = status;
    record.headers = headers;
    record.body = body;
    record.url = url;
    add(std::move(record));
}

void EventLog::route(const QString &name, const QString &action) {
    EventRecord record = messageRecord(EventRecord::Kind::Route, name);
    record.routeAction = action;
    add(std::move(record));
}

// Masking comes before storing, so neither records() nor an observer sees the original values,
// also for records that callers build themselves.
void EventLog::add(EventRecord record) {
    record.headers = maskedHeaders(record.headers);
    if (record.kind == EventRecord::Kind::HttpResponse)
        record.body = maskedBody(record.body);
    m_records.push_back(std::move(record));
    trim();
    // The capacity is at least 1, so trim has left the new record in place and back() is valid.
    // Observers get a reference into the queue; one that needs the record later must copy it,
    // since trim or clear destroys the element.
    emit recordAdded(m_records.back());
}

void EventLog::setCapacity(qsizetype capacity) {
    // Zero and negative capacities become 1, which add relies on when it reads the newest record
    // after trimming.
    m_capacity = std::max<qsizetype>(1, capacity);
    trim();
}

void EventLog::clear() {
    m_records.clear();
    emit cleared();
}

void EventLog::trim() {
    // A loop, because lowering the capacity can leave many records over the cap at once. The
    // oldest are at the front.
    while (static_cast<qsizetype>(m_records.size()) > m_capacity)
        m_records.pop_front();
}

HttpHeaders EventLog::maskedHeaders(const HttpHeaders &headers) {
    HttpHeaders result = headers;
    for (auto &[name, value] : result) {
        // HTTP header names ignore case, so "authorization" matches as well. The whole value is
        // replaced, the scheme word included, in every header of that name.
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0)
            value = Mask.toLatin1();
    }
    return result;
}

namespace {

// Reads JSON text as written, for masking: where a string literal ends, what it says once its
// escapes are resolved, and where a value ends. Nothing is re-encoded, so the text a peer sent stays
// as it was everywhere but in the masked values.
class JsonText final {
public:
    explicit JsonText(const QString &text) : m_text(text) {}

    // From the opening quote at `at`: the index after the closing quote, and the decoded text.
    std::pair<qsizetype, QString> string(qsizetype at) const {
        QString decoded;
        qsizetype i = at + 1;
        while (i < m_text.size() && m_text[i] != QLatin1Char('"')) {
            if (m_text[i] != QLatin1Char('\\')) {
                decoded += m_text[i++];
                continue;
            }
            // The text ends right after a backslash: there is nothing left to decode.
            if (++i >= m_text.size())
                break;
            const QChar escaped = m_text[i++];
            switch (escaped.unicode()) {
            case 'u': {
                bool ok = false;
                const ushort code = m_text.mid(i, 4).toUShort(&ok, 16);
                if (ok) {
                    decoded += QChar(code);
                    i += 4;
                }
                break;
            }
            case 'n':
                decoded += QLatin1Char('\n');
                break;
            case 't':
                decoded += QLatin1Char('\t');
                break;
            case 'r':
                decoded += QLatin1Char('\r');
                break;
            case 'b':
                decoded += QLatin1Char('\b');
                break;
            case 'f':
                decoded += QLatin1Char('\f');
                break;
            default:
                // A quote, backslash or slash stands for itself; an unknown escape also yields its
                // letter.
                decoded += escaped;
                break;
            }
        }
        return {std::min(i + 1, m_text.size()), decoded};
    }

    qsizetype skipSpace(qsizetype at) const {
        while (at < m_text.size() && m_text[at].isSpace())
            ++at;
        return at;
    }

    // The index after the value that starts at `at`: a string, an object or array with everything
    // inside it, or a bare word or number.
    qsizetype valueEnd(qsizetype at) const {
        if (at >= m_text.size())
            return at;
        if (m_text[at] == QLatin1Char('"'))
            return string(at).first;
        if (m_text[at] == QLatin1Char('{') || m_text[at] == QLatin1Char('[')) {
            // Braces and brackets share one counter, and strings are skipped whole, so a brace
            // inside a string does not count. In [{"a":"}"}] the depth goes 1, 2, 1, 0 and the
            // value ends after the last bracket.
            int depth = 0;
            qsizetype i = at;
            while (i < m_text.size()) {
                const QChar c = m_text[i];
                if (c == QLatin1Char('"')) {
                    i = string(i).first;
                    continue;
                }
                if (c == QLatin1Char('{') || c == QLatin1Char('['))
                    ++depth;
                else if ((c == QLatin1Char('}') || c == QLatin1Char(']')) && --depth == 0)
                    return i + 1;
                ++i;
            }
            // Never closed: the value reaches to the end of the text, so a truncated body has all
            // of its remainder masked.
            return i;
        }
        qsizetype i = at;
        while (i < m_text.size() && !m_text[i].isSpace() && m_text[i] != QLatin1Char(',') &&
               m_text[i] != QLatin1Char('}') && m_text[i] != QLatin1Char(']'))
            ++i;
        return i;
    }

private:
    // Only a reference: the text must outlive this object.
    const QString &m_text;
};

} // namespace

QString EventLog::maskedBody(const QString &body) {
    // Every member whose name reads "token" once decoded (however its letters are escaped), at any
    // depth, gets the mask in place of its value, whatever the value's kind.
    const JsonText json(body);
    QString result;
    // Everything in body before this index is already in result, either copied or replaced by the
    // mask.
    qsizetype copied = 0;
    qsizetype i = 0;
    while (i < body.size()) {
        if (body[i] != QLatin1Char('"')) {
            ++i;
            continue;
        }
        const auto [afterName, name] = json.string(i);
        const qsizetype colon = json.skipSpace(afterName);
        // Without a colon after it, the string is a value or an array element, as in
        // {"kind":"token"}, and stays. Scanning goes on behind its closing quote, so that quote is
        // not taken for the start of another string.
        if (name != QLatin1String("token") || colon >= body.size() || body[colon] != QLatin1Char(':')) {
            i = afterName;
            continue;
        }
        const qsizetype value = json.skipSpace(colon + 1);
        const qsizetype valueEnd = json.valueEnd(value);
        result += QStringView(body).mid(copied, value - copied);
        // The mask is always a quoted string, which keeps valid JSON valid. In {"token":12,"a":1}
        // the value spans indices 9 to 11, giving {"token":"********","a":1}.
        result += QLatin1Char('"') + Mask + QLatin1Char('"');
        copied = valueEnd;
        i = valueEnd;
    }
    // A masked value always ends beyond index 0, so 0 means that nothing was replaced.
    if (copied == 0)
        return body;
    result += QStringView(body).mid(copied);
    return result;
}
