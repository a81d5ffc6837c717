/*
 * Turns the thread's OpenSSL error queue into readable text, for messages and exceptions.
 */
#include "CTlsError.h"

#include <Poco/Exception.h>
#include <openssl/err.h>

namespace TargetAgent {
namespace Tls {

std::string CTlsError::drain() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        const char* reason = ERR_reason_error_string(code);
        if (!text.empty()) text += "; ";
        // The oldest error comes first, as in "first; second"; a code without a known text shows
        // its number.
        text += reason != nullptr ? reason : "error " + std::to_string(code);
    }
    return text;
}

void CTlsError::fail(const std::string& what, const std::string& file) {
    const std::string reason = drain();
    throw Poco::IOException(what + " " + file + (reason.empty() ? "" : ": " + reason));
}

}  // namespace Tls
}  // namespace TargetAgent
