/*
 * Declares the TLS command-line options and turns the parsed arguments into a client context.
 * Combinations that make no sense are rejected first, as usage errors, before any credentials are
 * handed on; what then fails in building the context is reported as a data error.
 */
#include "CTlsOptions.h"

#include <Poco/Exception.h>

#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

std::vector<CArgumentParser::Option> CTlsOptions::options() {
    return {
        {"tls-ca", 0, "FILE", "speak TLS; trust the agent certificates this CA (PEM) signed"},
        {"tls-cert", 0, "FILE", "speak TLS; show this client certificate (PEM)"},
        {"tls-key", 0, "FILE", "the client certificate's private key (PEM; default: --tls-cert)"},
        {"tls-server-name", 0, "NAME",
         "the name the agent's certificate must carry (default: --host)"},
        {"tls-keylog", 0, "FILE",
         "speak TLS; append the session keys to FILE (NSS key log, for Wireshark)"},
    };
}

const char* CTlsOptions::helpText() {
    return "With --tls-ca, --tls-cert or --tls-keylog the connection speaks TLS (1.2 or 1.3)\n"
           "and the agent's certificate must carry the --host name or address (or\n"
           "--tls-server-name); without --tls-ca the system's trusted CAs are used.";
}

std::shared_ptr<Tls::CTlsContext> CTlsOptions::context(const CArgumentParser& args,
                                                       const std::string& host) {
    // Only these three options switch TLS on; the key and the server name merely refine it, so
    // given alone they are an error rather than being ignored.
    if (!args.has("tls-ca") && !args.has("tls-cert") && !args.has("tls-keylog")) {
        if (args.has("tls-key") || args.has("tls-server-name"))
            throw CToolError::usage("--tls-key and --tls-server-name need --tls-ca or --tls-cert");
        return nullptr;
    }
    // Reached when a CA or key log has switched TLS on but the key has no certificate to belong
    // to.
    if (args.has("tls-key") && !args.has("tls-cert"))
        throw CToolError::usage("--tls-key needs --tls-cert");
    Tls::ClientCredentials credentials;
    credentials.caFile = args.value("tls-ca");
    credentials.certificateFile = args.value("tls-cert");
    credentials.privateKeyFile = args.value("tls-key");
    // Without an explicit name, the certificate is checked against the host being connected to.
    credentials.serverName = args.value("tls-server-name", host);
    credentials.keyLogFile = args.value("tls-keylog");
    try {
        return Tls::CTlsContext::forClient(credentials);
    } catch (const Poco::Exception& error) {
        // Translates the library's exception into the tool's own type, so that the command ends
        // with the data exit code; exceptions not derived from Poco's pass through unchanged.
        throw CToolError::data(error.message());
    }
}

}  // namespace HostTool
}  // namespace TargetAgent
