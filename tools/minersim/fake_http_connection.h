#pragma once

#include "fake_http_response.h"
#include "http_fault.h"
#include "recorded_request.h"

#include <QObject>
#include <QTimer>

#include <memory>

class FakeHttpServer;
class MultipartStreamParser;
class QTcpSocket;

// One client connection of FakeHttpServer: reads requests one after the other, hands each to the
// server's handler and sends the answer the handler gives back. Deletes itself when the
// connection ends.
class FakeHttpConnection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FakeHttpConnection)

public:
    FakeHttpConnection(QTcpSocket *socket, FakeHttpServer &server);
    ~FakeHttpConnection() override;

    void respond(quint64 serial, FakeHttpResponse response);
    void close(quint64 serial);
    bool isAwaitingAnswer(quint64 serial) const;

private:
    enum class State { ReadingHead, ReadingBody, AwaitingAnswer, Answering, Closing };
    enum class Framing { None, Length, Chunked };
    enum class ChunkState { Size, Data, DataEnd, Trailer };

    void processInput();
    bool readMore();
    bool parseHead();
    bool consumeBufferedBody();
    bool consumeChunked();
    qint64 bodyWanted() const;
    bool cutReached() const;
    void deliverBody(QByteArrayView data);
    void completeRequest();
    void recordDropped(bool complete);
    void dropReceiving(bool complete);
    void sendBody();
    void finishAnswer();
    void endReceiving();
    void refuse(int status);
    void onDisconnected();

    QTcpSocket *m_socket;
    FakeHttpServer &m_server;
    State m_state = State::ReadingHead;
    QByteArray m_input;
    QByteArray m_readBuffer;

    RecordedRequest m_request;
    std::unique_ptr<MultipartStreamParser> m_multipart;
    Framing m_framing = Framing::None;
    ChunkState m_chunkState = ChunkState::Size;
    qint64 m_bodyRemaining = 0;
    bool m_keepAlive = true;
    bool m_headRequest = false;
    bool m_receiving = false;
    RequestDrop m_drop = RequestDrop::None;
    qint64 m_cutAt = -1; // body bytes after which a request dropped midway is cut, -1 for none yet
    quint64 m_serial = 0;

    FakeHttpResponse m_answer;
    qint64 m_answerSent = 0;
    qint64 m_answerLimit = 0;
    bool m_answerChunked = false;
    bool m_answerEndless = false;
    bool m_closeAfterAnswer = false;
    QTimer m_chunkTimer;
};
