/*
 * Defines the monitor subcommand: its help texts, its option table and the step from parsed
 * arguments to a running session. No network work happens here; run() fills a
 * CMonitorSession::Settings, turns bad input into usage errors before anything connects, and hands
 * over to the session, whose exit code it returns. The TLS options and their help come from
 * CTlsOptions.
 */
#include "CMonitorCommand.h"

#include "CMessageTypeNames.h"
#include "CMonitorSession.h"
#include "CTlsOptions.h"
#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

std::string CMonitorCommand::summary() const {
    return "connect as the host and print every frame the agent sends";
}

std::string CMonitorCommand::synopsis() const {
    return "tahost monitor [--host H] [--port P] [--json] [--types LIST] [--save FILE [--force]]\n"
           "                      [--count N] [--duration S] [--no-reconnect]\n"
           "                      [--tls-ca FILE] [--tls-cert FILE [--tls-key FILE]]\n"
           "                      [--tls-server-name NAME] [--tls-keylog FILE]";
}

// The times in this text are written out by hand. The 10 s repeats
// CMonitorSession::kServeTimeoutMs and the 2000 ms repeats CHeartbeatTracker::kResponseTimeoutMs,
// so a change to either constant has to be made here too.
std::string CMonitorCommand::description() const {
    return "Connects to the agent's host port as the host tool does and prints one line per\n"
           "frame: receive time, agent timestamp, type, payload length and the payload (control\n"
           "messages by field, text as text, anything else as hex). Sends a heartbeat request\n"
           "every 3000 ms and warns on stderr when the response takes longer than 2000 ms.\n"
           "Reconnects with a short back-off when the agent goes away. Ctrl-C, SIGTERM, --count\n"
           "or --duration end it; a summary per message type then goes to stderr, its rates by\n"
           "the agent's timestamps (as tahost stats gives them) over the time the agent served\n"
           "this host: the time between two connections (the agent down) is left out.\n"
           "The agent serves one host at a time (Network.MaxHosts at once: a further host is\n"
           "served at once, as an observer that sees the first host's stream): while another\n"
           "host is connected, the connection waits in the agent's backlog, and monitor says it\n"
           "is waiting for the agent to serve until the calibration message arrives; the\n"
           "heartbeat starts then. With\n"
           "--no-reconnect, no calibration within 10 s is a connection error (exit 3), and so is\n"
           "a --duration that ends before the agent served. To send messages to plugins\n"
           "meanwhile, use tahost send.\n" +
           std::string(CTlsOptions::helpText()) + "\n";
}

// Each entry holds the long name, the short letter (0 for none), the placeholder of the value
// (empty for a plain switch) and the help text. The names must match the strings that run() looks
// up.
std::vector<CArgumentParser::Option> CMonitorCommand::options() const {
    std::vector<CArgumentParser::Option> all{
        {"host", 0, "H", "agent address (default 127.0.0.1)"},
        {"port", 'p', "P", "host port from the agent's conf.xml (default 1234)"},
        {"json", 0, "", "one JSON object per line instead of text"},
        {"types", 't', "LIST", "print only these types: names or numbers, comma-separated"},
        {"save", 's', "FILE",
         "write every frame received, byte for byte, to FILE (a recording), created with the "
         "first frame"},
        {"force", 0, "", "overwrite the --save FILE if it exists"},
        {"count", 'n', "N", "stop after printing N frames"},
        {"duration", 'd', "S", "stop after S seconds"},
        {"no-reconnect", 0, "", "exit with code 3 instead of reconnecting"},
    };
    const std::vector<CArgumentParser::Option> tls = CTlsOptions::options();
    all.insert(all.end(), tls.begin(), tls.end());
    return all;
}

int CMonitorCommand::run(const CArgumentParser& args, std::ostream& out, std::ostream& err) {
    if (!args.positionals().empty())
        throw CToolError::usage("unexpected argument '" + args.positionals().front() + "'");
    CMonitorSession::Settings settings;
    settings.host = args.value("host", settings.host);
    // The range 1 to 65535 is what makes the narrowing cast lossless. The default 1234 stands here
    // and in Settings, as well as in the help text.
    settings.port = static_cast<unsigned short>(args.integer("port", 1234, 1, 65535));
    settings.json = args.has("json");
    // Without the option the set stays empty, which the session takes as all types. An empty list
    // that was given explicitly is a usage error instead.
    if (args.has("types")) settings.types = CMessageTypeNames::parseTypeList(args.value("types"));
    settings.saveFile = args.value("save");
    // Has an effect just together with --save, since the session looks at it when checking that
    // file.
    settings.overwriteSaveFile = args.has("force");
    // Zero means no limit and is the value when the option is absent; the smallest count to ask
    // for is 1.
    settings.count = static_cast<uint64_t>(args.integer("count", 0, 1, 1LL << 62));
    // The minimum of 0.001 s is one millisecond, the resolution of the session's clock.
    settings.durationSeconds = args.number("duration", 0, 0.001);
    settings.reconnect = !args.has("no-reconnect");
    // Comes after the host is settled because the context is made for that host. The result may be
    // null, which leaves the connection on plain TCP.
    settings.tls = CTlsOptions::context(args, settings.host);
    return CMonitorSession(settings, out, err).run();
}

}  // namespace HostTool
}  // namespace TargetAgent
