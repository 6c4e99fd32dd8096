/*
 * Rewrites a peer's answer as an HttpFault demands and hands it to the exchange, at once or from a
 * timer. The order of the steps decides what wins: a generated body replaces a fixed one, and
 * framing, cut and drip apply to whichever body is left.
 */
#include "fault_answer.h"

#include <QTimer>

#include <cstring>

namespace FaultAnswer {

namespace {

const QByteArray fillerLine = "simulated filler of a body too large to keep, repeated as long as needed.\n";

} // namespace

bool replacesAnswer(const HttpFault &fault) {
    // The optionals are tested for being set, not for their value, so a generated size of 0 still
    // replaces the answer.
    return fault.silent || fault.status || fault.body || fault.endless || fault.generatedSize;
}

QByteArray fillerBytes(qint64 offset, qint64 length) {
    QByteArray out(length, Qt::Uninitialized);
    const qint64 period = fillerLine.size();
    qint64 written = 0;
    while (written < length) {
        // The line is 74 bytes long: offset 70 with length 10 copies 4 bytes from its end, then 6
        // from its start.
        const qint64 within = (offset + written) % period;
        const qint64 take = qMin(period - within, length - written);
        std::memcpy(out.data() + written, fillerLine.constData() + within, static_cast<size_t>(take));
        written += take;
    }
    return out;
}

void send(const FakeHttpExchange &exchange, const HttpFault &fault, FakeHttpResponse response, QObject *context) {
    if (fault.silent)
        return;
    const bool generated = fault.endless || fault.generatedSize;
    // Without a status of its own, a generated body goes out as 200 even if the peer meant to
    // answer with an error.
    if (fault.status)
        response.status = *fault.status;
    else if (generated)
        response.status = 200;
    if (fault.body) {
        response.body = *fault.body;
        response.bodyGenerator = nullptr;
    }
    if (generated) {
        response.body.clear();
        response.bodyGenerator = fillerBytes;
        response.generatedSize = fault.generatedSize.value_or(0);
        response.endless = fault.endless;
    }
    if (fault.framing)
        response.framing = *fault.framing;
    if (fault.dropMidBody)
        response.dropMidBody = true;
    if (fault.dripMs) {
        response.chunkDelayMs = *fault.dripMs;
        response.pacedChunkBytes = 1;
    }
    if (fault.delayMs <= 0) {
        exchange.respond(std::move(response));
        return;
    }
    QTimer::singleShot(fault.delayMs, context,
                       [exchange, response = std::move(response)]() mutable { exchange.respond(std::move(response)); });
}

} // namespace FaultAnswer
