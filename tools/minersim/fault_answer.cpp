#include "fault_answer.h"

#include <QTimer>

namespace FaultAnswer {

bool replacesAnswer(const HttpFault &fault) {
    return fault.silent || fault.status || fault.body;
}

void send(const FakeHttpExchange &exchange, const HttpFault &fault, FakeHttpResponse response, QObject *context) {
    if (fault.silent)
        return;
    if (fault.status)
        response.status = *fault.status;
    if (fault.body) {
        response.body = *fault.body;
        response.bodyGenerator = nullptr;
    }
    if (fault.dropMidBody)
        response.dropMidBody = true;
    if (fault.delayMs <= 0) {
        exchange.respond(std::move(response));
        return;
    }
    QTimer::singleShot(fault.delayMs, context,
                       [exchange, response = std::move(response)]() mutable { exchange.respond(std::move(response)); });
}

} // namespace FaultAnswer
