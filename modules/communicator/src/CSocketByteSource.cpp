/*
 * Turns a socket receive into an outcome with a byte count, so that the caller tells data, an
 * orderly close, a reset and a time-out apart without catching exceptions. Each path that returns
 * leaves the loop; the others go round to another receive.
 */
#include "CSocketByteSource.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <exception>
#include <string>

#include "CDispatcherLog.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;

CSocketByteSource::CSocketByteSource(Poco::Net::StreamSocket& socket) : mSocket(socket) {}

CByteSource::Result CSocketByteSource::receive(unsigned char* buffer, int count) {
    for (;;) {
        try {
            const int result = mSocket.receiveBytes(buffer, count, 0);
            if (result > 0) return {Outcome::kBytes, result};
            // Zero is the end of the stream: the peer has closed its sending side.
            if (result == 0) return {Outcome::kClosed, 0};
            return {Outcome::kReadError, result};
        } catch (Poco::Net::ConnectionResetException& exception) {
            // The reset and time-out types derive from Poco::Exception, so their handlers must
            // come before the general one, or both would be reported as kFailed.
            CDispatcherLog::caught(exception, __FILE__, __LINE__);
            return {Outcome::kReset, 0};
        } catch (Poco::TimeoutException& exception) {
            LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_DEBUG, "%s %s %d",
                            std::string(exception.what()), CDispatcherLog::fileName(__FILE__),
                            __LINE__);
            return {Outcome::kTimeout, 0};
        } catch (Poco::Exception& exception) {
            CDispatcherLog::caught(exception, __FILE__, __LINE__);
            return {Outcome::kFailed, 0};
        } catch (std::exception& exception) {
            // Without a return, control falls out of the handler and the loop calls receiveBytes
            // again.
            LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                            "Exception occurred %s", std::string(exception.what()));
        } catch (...) {
            LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR, "error");
        }
    }
}

}  // namespace Communicator
}  // namespace TargetAgent
