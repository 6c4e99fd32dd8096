/*
 * Passes a handler's answer to the connection along with the request's serial; the QPointer
 * becomes null when the connection deletes itself, so late calls do nothing.
 */
#include "fake_http_exchange.h"

#include "fake_http_connection.h"

FakeHttpExchange::FakeHttpExchange(FakeHttpConnection *connection, quint64 serial)
    : m_connection(connection), m_serial(serial) {}

void FakeHttpExchange::respond(FakeHttpResponse response) const {
    if (m_connection)
        m_connection->respond(m_serial, std::move(response));
}

void FakeHttpExchange::close() const {
    if (m_connection)
        m_connection->close(m_serial);
}

bool FakeHttpExchange::isOpen() const {
    return m_connection && m_connection->isAwaitingAnswer(m_serial);
}
