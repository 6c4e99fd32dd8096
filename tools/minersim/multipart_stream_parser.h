#pragma once

#include "recorded_request.h"
#include "sha256_stream.h"

#include <QByteArray>
#include <QByteArrayMatcher>
#include <QList>

#include <optional>

// Splits a multipart/form-data body into its parts while it arrives. Between two calls it holds no
// more than a delimiter's length of content, so a body of any size passes through in constant
// memory when the parts' contents are not kept.
class MultipartStreamParser final {
    Q_DISABLE_COPY_MOVE(MultipartStreamParser)

public:
    MultipartStreamParser(const QByteArray &boundary, bool keepContents);

    // The boundary parameter of a multipart Content-Type, none when the type is not multipart.
    static std::optional<QByteArray> boundaryOf(const QByteArray &contentType);

    void feed(QByteArrayView data);
    // Parts completed so far. A part cut off by the end of the body is not among them.
    const QList<RecordedPart> &parts() const { return m_parts; }
    // Whether the closing delimiter has been seen.
    bool isComplete() const { return m_state == State::Epilogue; }

private:
    enum class State { Preamble, AfterDelimiter, Headers, Content, Epilogue, Malformed };

    bool step();
    void beginPart(QByteArrayView headerBlock);
    void addContent(QByteArrayView data);
    void endPart();

    QByteArray m_delimiter;
    QByteArrayMatcher m_delimiterMatcher;
    bool m_keepContents;
    State m_state = State::Preamble;
    QByteArray m_pending;
    qsizetype m_position = 0; // start of the unconsumed bytes in m_pending
    RecordedPart m_current;
    Sha256Stream m_hash;
    QList<RecordedPart> m_parts;
};
