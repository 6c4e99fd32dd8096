/*
 * Cuts a multipart body into parts as its chunks arrive, wherever the chunk borders fall. feed()
 * appends to m_pending and calls step() until that needs more bytes, then drops what was consumed.
 * step() moves from the preamble through delimiter, headers and content, and back to the delimiter
 * for each further part, ending at the closing delimiter or in the malformed state. Content is
 * hashed and counted on the way, and a part joins the list once the delimiter after it is found.
 */
#include "multipart_stream_parser.h"

namespace {

// Part headers beyond this size mean a broken body, not a large part.
constexpr qsizetype maxHeaderBlock = qsizetype{64} * 1024;

// Parameters of a header value such as `form-data; name="file"; filename="a.bin"`, in order.
QList<QPair<QByteArray, QByteArray>> headerParameters(QByteArrayView value) {
    QList<QPair<QByteArray, QByteArray>> parameters;
    qsizetype i = value.indexOf(';');
    // Each round starts on a semicolon and ends on the next one, or at or past the end. A
    // parameter without an equals sign gets an empty value, and one with an empty name is dropped.
    while (i >= 0 && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        const qsizetype nameStart = i;
        while (i < value.size() && value[i] != '=' && value[i] != ';')
            ++i;
        const QByteArray name = value.sliced(nameStart, i - nameStart).trimmed().toByteArray().toLower();
        QByteArray parameterValue;
        if (i < value.size() && value[i] == '=') {
            ++i;
            if (i < value.size() && value[i] == '"') {
                ++i;
                // Inside quotes a semicolon is plain text and a backslash makes the next character
                // literal: "a\"b;c" gives a"b;c. Without a closing quote the value runs to the
                // end.
                while (i < value.size() && value[i] != '"') {
                    if (value[i] == '\\' && i + 1 < value.size())
                        ++i;
                    parameterValue.append(value[i]);
                    ++i;
                }
                ++i;
                while (i < value.size() && value[i] != ';')
                    ++i;
            } else {
                const qsizetype valueStart = i;
                while (i < value.size() && value[i] != ';')
                    ++i;
                parameterValue = value.sliced(valueStart, i - valueStart).trimmed().toByteArray();
            }
        }
        if (!name.isEmpty())
            parameters.append({name, parameterValue});
    }
    return parameters;
}

} // namespace

// The line break belongs to the delimiter, so it isn't counted as content: boundary abc gives the
// 7 bytes CR LF --abc. The matcher is built from m_delimiter, which must stay declared before it.
MultipartStreamParser::MultipartStreamParser(const QByteArray &boundary, bool keepContents)
    : m_delimiter("\r\n--" + boundary), m_delimiterMatcher(m_delimiter), m_keepContents(keepContents),
      // A body may start with the first delimiter without the line break that precedes later ones.
      m_pending("\r\n") {}

// Only the type and the parameter names are lowercased; the boundary keeps its case, since it has
// to match the body byte for byte.
std::optional<QByteArray> MultipartStreamParser::boundaryOf(const QByteArray &contentType) {
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArray type = (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
    if (!type.startsWith("multipart/"))
        return std::nullopt;
    for (const auto &[name, value] : headerParameters(contentType))
        if (name == "boundary" && !value.isEmpty())
            return value;
    return std::nullopt;
}

void MultipartStreamParser::feed(QByteArrayView data) {
    if (m_state == State::Epilogue || m_state == State::Malformed)
        return;
    m_pending.append(data);
    while (step()) {
    }
    // Removing the consumed bytes once per call, not in each step, saves shifting m_pending for
    // every part; m_position has to return to 0 with it.
    m_pending.remove(0, m_position);
    m_position = 0;
}

// Consumes what it can from m_pending; false when more input is needed.
bool MultipartStreamParser::step() {
    const QByteArrayView rest = QByteArrayView(m_pending).sliced(m_position);
    switch (m_state) {
    case State::Preamble: {
        const qsizetype at = m_delimiterMatcher.indexIn(rest.data(), rest.size());
        if (at < 0) {
            // Drops all but the last bytes that could begin a delimiter: of 20 bytes with a 7-byte
            // delimiter, 14 go and 6 stay.
            m_position += qMax<qsizetype>(0, rest.size() - (m_delimiter.size() - 1));
            return false;
        }
        m_position += at + m_delimiter.size();
        m_state = State::AfterDelimiter;
        return true;
    }
    case State::AfterDelimiter: {
        // Two bytes are needed to tell the closing -- from a line break.
        if (rest.size() < 2)
            return false;
        if (rest.startsWith("--")) {
            m_state = State::Epilogue;
            m_position = m_pending.size();
            return false;
        }
        // Transport padding may follow the delimiter up to the line break.
        const qsizetype lineEnd = rest.indexOf("\r\n");
        if (lineEnd < 0) {
            if (rest.size() > maxHeaderBlock)
                m_state = State::Malformed;
            return false;
        }
        m_position += lineEnd + 2;
        m_state = State::Headers;
        return true;
    }
    case State::Headers: {
        // A part without headers has just one line break here. Without this case the search below
        // would run on into the content for a blank line.
        if (rest.startsWith("\r\n")) {
            m_position += 2;
            beginPart({});
            return true;
        }
        const qsizetype blockEnd = rest.indexOf("\r\n\r\n");
        if (blockEnd < 0) {
            if (rest.size() > maxHeaderBlock)
                m_state = State::Malformed;
            return false;
        }
        beginPart(rest.first(blockEnd));
        m_position += blockEnd + 4;
        return true;
    }
    case State::Content: {
        const qsizetype at = m_delimiterMatcher.indexIn(rest.data(), rest.size());
        if (at < 0) {
            // Keep a tail that could be the start of a delimiter split across two reads.
            const qsizetype safe = qMax<qsizetype>(0, rest.size() - (m_delimiter.size() - 1));
            addContent(rest.first(safe));
            m_position += safe;
            return false;
        }
        addContent(rest.first(at));
        endPart();
        m_position += at + m_delimiter.size();
        m_state = State::AfterDelimiter;
        return true;
    }
    case State::Epilogue:
    case State::Malformed:
        m_position = m_pending.size();
        return false;
    }
    return false;
}

void MultipartStreamParser::beginPart(QByteArrayView headerBlock) {
    m_current = RecordedPart{};
    for (const QByteArrayView line : headerBlock.toByteArray().split('\n')) {
        const QByteArrayView trimmedLine = line.endsWith('\r') ? line.chopped(1) : line;
        const qsizetype colon = trimmedLine.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = trimmedLine.first(colon).trimmed().toByteArray();
        const QByteArray value = trimmedLine.sliced(colon + 1).trimmed().toByteArray();
        m_current.headers.append({name, value});
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0) {
            m_current.contentType = value;
        } else if (name.compare("Content-Disposition", Qt::CaseInsensitive) == 0) {
            // An empty filename parameter leaves fileName set but empty, which differs from the
            // parameter being absent.
            for (const auto &[parameter, parameterValue] : headerParameters(value)) {
                if (parameter == "name")
                    m_current.name = parameterValue;
                else if (parameter == "filename")
                    m_current.fileName = parameterValue;
            }
        }
    }
    m_state = State::Content;
}

void MultipartStreamParser::addContent(QByteArrayView data) {
    m_current.size += data.size();
    m_hash.addData(data);
    if (m_keepContents)
        m_current.data.append(data);
}

// Nothing else in this class resets m_hash, so each digest covers its own part only if result()
// leaves the hash ready for the next one.
void MultipartStreamParser::endPart() {
    m_current.sha256 = m_hash.result();
    m_parts.append(std::move(m_current));
    m_current = RecordedPart{};
}
