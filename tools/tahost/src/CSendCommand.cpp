/*
 * Turns command-line options into one encoded request and writes it to the agent's
 * command-and-control port. run() checks the arguments, obtains the payload and encodes it before
 * it opens the connection, so that bad input or an oversized payload fails before anything is
 * sent. The payload limit is not stored here: it is found by trying the encoder, and the same
 * search serves the help text and the error message.
 */
#include "CSendCommand.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "CControlRequestFormat.h"
#include "CHexCodec.h"
#include "CHostConnection.h"
#include "CMessageTypeNames.h"
#include "CTlsOptions.h"
#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

using Protocol::CControlRequestFormat;

std::string CSendCommand::summary() const {
    return "send one message to a plugin through the command-and-control port";
}

std::string CSendCommand::synopsis() const {
    return "tahost send --type T (--payload TEXT | --hex HEX | --file F) [--host H]\n"
           "                   [--tls-ca FILE] [--tls-cert FILE [--tls-key FILE]]\n"
           "                   [--tls-server-name NAME] [--tls-keylog FILE]";
}

// The limits in the text come from maxPayload() at each call, so they follow the encoder with no
// second copy of the figures. Type 0 stands in for the types below 10, type 20 for the rest.
std::string CSendCommand::description() const {
    return "Sends one message of type T to the agent's command-and-control port 1235; the agent\n"
           "hands it to the plugin that declared type T (type 3 is a control message, e.g.\n"
           "--hex 0803 is a heartbeat request). The port takes no answer back: watch the\n"
           "plugin's reaction with tahost monitor. A request holds at most " +
           std::to_string(CControlRequestFormat::kMaxRequestSize) +
           " bytes in all,\nso a payload may be at most " + std::to_string(maxPayload(0)) +
           " bytes long (" + std::to_string(maxPayload(20)) + " for types 10 and above).\n" +
           CTlsOptions::helpText() + "\n";
}

std::vector<CArgumentParser::Option> CSendCommand::options() const {
    std::vector<CArgumentParser::Option> all{
        {"type", 't', "T", "message type: name (MSG_TYPE_4, 4) or number (0-20, 99)"},
        {"payload", 0, "TEXT", "the payload as text"},
        {"hex", 0, "HEX", "the payload as hex digits (\"68 65 6c 6c 6f\")"},
        {"file", 'f', "F", "the payload is the content of file F"},
        {"host", 0, "H", "agent address (default 127.0.0.1)"},
        {"port", 'p', "P", "command-and-control port (default 1235)"},
    };
    const std::vector<CArgumentParser::Option> tls = CTlsOptions::options();
    all.insert(all.end(), tls.begin(), tls.end());
    return all;
}

// Tries payloads of growing length until the encoder returns an empty string, its sign for a
// request that is too large. If lengths 0 to 90 encode and 91 does not, the result is 90. This
// relies on longer payloads failing too once one has failed. The loop can end at kMaxRequestSize
// because a payload cannot be longer than the request that holds it.
size_t CSendCommand::maxPayload(uint32_t type) {
    size_t fits = 0;
    for (size_t size = 0; size <= CControlRequestFormat::kMaxRequestSize; ++size) {
        if (CControlRequestFormat::encode(type, std::string(size, 'x')).empty()) break;
        fits = size;
    }
    return fits;
}

std::string CSendCommand::buildRequest(uint32_t type, const std::string& payload) {
    const std::string request = CControlRequestFormat::encode(type, payload);
    // Only the failing case pays for the search in maxPayload().
    if (request.empty())
        throw CToolError::data("payload too large: " + std::to_string(payload.size()) +
                               " bytes, but a request holds at most " +
                               std::to_string(CControlRequestFormat::kMaxRequestSize) +
                               " bytes in all, so at most " + std::to_string(maxPayload(type)) +
                               " payload bytes fit");
    return request;
}

std::string CSendCommand::readPayload(const CArgumentParser& args) {
    // Counting the options rejects none as well as several, so that no source silently wins over
    // another.
    const int given =
        (args.has("payload") ? 1 : 0) + (args.has("hex") ? 1 : 0) + (args.has("file") ? 1 : 0);
    if (given != 1) throw CToolError::usage("give exactly one of --payload, --hex and --file");
    if (args.has("payload")) return args.value("payload");
    if (args.has("hex")) {
        // A bad option value is a usage error, as a bad --type is.
        try {
            return CHexCodec::decode(args.value("hex"));
        } catch (const CToolError& error) {
            throw CToolError::usage(std::string("option --hex: ") + error.what());
        }
    }
    const std::string path = args.value("file");
    // Opening a stream need not set errno, so it is cleared first; otherwise the message could
    // name an error left by an earlier call.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw CToolError::data("cannot open " + path + ": " +
                               (errno != 0 ? std::strerror(errno) : "unreadable"));
    // Stream-buffer iterators copy blanks and line ends as they are, and the binary mode above
    // keeps line ends from being translated.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw CToolError::data("cannot read " + path);
    return content;
}

int CSendCommand::run(const CArgumentParser& args, std::ostream& out, std::ostream&) {
    if (!args.positionals().empty())
        throw CToolError::usage("unexpected argument '" + args.positionals().front() + "'");
    if (!args.has("type")) throw CToolError::usage("--type is required");
    const int type = CMessageTypeNames::parseType(args.value("type"));
    const std::string payload = readPayload(args);
    const std::string request = buildRequest(static_cast<uint32_t>(type), payload);
    const std::string host = args.value("host", "127.0.0.1");
    const auto port =
        static_cast<unsigned short>(args.integer("port", CControlRequestFormat::kPort, 1, 65535));
    CHostConnection connection;
    connection.useTls(CTlsOptions::context(args, host));
    connection.connect(host, port, 3000, "the agent's command-and-control port");
    connection.sendAndFinish(request);
    connection.close();
    // Counts the payload bytes, not those of the whole request. No reply is read, so the line
    // confirms the sending and not that a plugin took the message.
    out << "sent " << payload.size() << " payload bytes as " << CMessageTypeNames::typeName(type)
        << "(" << type << ") to " << host << ":" << port << std::endl;
    return EXIT_OK;
}

}  // namespace HostTool
}  // namespace TargetAgent
