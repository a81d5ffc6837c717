/*
 * Turns the results of a TLS session into the outcome and byte count that a CByteSource returns.
 * The four named session codes become outcomes with a count of 0, and a reset or a failure is
 * logged on the way; any other result is taken as the number of bytes received.
 */
#include "CTlsByteSource.h"

#include "CSocketWait.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;

CTlsByteSource::CTlsByteSource(Tls::CTlsSession& session, Poco::Net::StreamSocket& socket)
    : mSession(session), mSocket(socket) {}

CByteSource::Result CTlsByteSource::receive(unsigned char* buffer, int count) {
    // The time-out is read from the socket on every call, so a changed one applies from the next
    // receive on.
    const int result = mSession.receive(buffer, count, waitMsOf(mSocket.getReceiveTimeout()));
    switch (result) {
        case Tls::CTlsSession::kClosed:
            return {Outcome::kClosed, 0};
        case Tls::CTlsSession::kTimedOut:
            return {Outcome::kTimeout, 0};
        case Tls::CTlsSession::kReset:
            LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                           "Connection reset by peer");
            return {Outcome::kReset, 0};
        case Tls::CTlsSession::kFailed:
            LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                           mSession.failure());
            return {Outcome::kFailed, 0};
        default:
            return {Outcome::kBytes, result};
    }
}

}  // namespace Communicator
}  // namespace TargetAgent
