#pragma once

#include "fake_http_exchange.h"
#include "http_fault.h"

class QObject;

// How simulated peers apply an HttpFault to the answer they would give.
namespace FaultAnswer {

// Whether the fault replaces the peer's own answer (status, body, silence). The request then has
// none of its usual effects: no token issued, no update installed.
bool replacesAnswer(const HttpFault &fault);

// Sends `response` as the fault changes it: after its delay, with its status and body, framed
// otherwise, cut in the middle, endless, or not at all. A delayed answer is dropped when `context`
// is destroyed meanwhile.
void send(const FakeHttpExchange &exchange, const HttpFault &fault, FakeHttpResponse response, QObject *context);

// The bytes of a body the fault generates (endless, or of a given size): plain text, so that a client
// that shows what it received shows something readable.
QByteArray fillerBytes(qint64 offset, qint64 length);

} // namespace FaultAnswer
