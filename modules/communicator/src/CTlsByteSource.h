#ifndef TARGET_AGENT_COMMUNICATOR_C_TLS_BYTE_SOURCE_H
#define TARGET_AGENT_COMMUNICATOR_C_TLS_BYTE_SOURCE_H

#include <Poco/Net/StreamSocket.h>

#include <memory>

#include "CByteSource.h"
#include "CTlsSession.h"

namespace TargetAgent {
namespace Communicator {

// The TLS session of the host connection as the frame reader's byte source. It waits as long
// as the socket's receive time-out, so the receiver sees the same time-outs as on a plain
// connection; failures are logged here.
class CTlsByteSource : public CByteSource {
public:
    // Neither is owned.
    CTlsByteSource(Tls::CTlsSession& session, Poco::Net::StreamSocket& socket);

    Result receive(unsigned char* buffer, int count) override;

private:
    Tls::CTlsSession& mSession;
    Poco::Net::StreamSocket& mSocket;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
