/*
 * Holds the subcommands and dispatches the command line to one of them. The process entry prepares
 * signals and streams, then passes the arguments on to the other run(), which works on given
 * streams and answers help and version requests itself. Everything else is looked up by name, and
 * the command's own result becomes the exit code.
 */
#include "CToolMain.h"

#include <signal.h>

#include <iostream>

#include "CDumpCommand.h"
#include "CMonitorCommand.h"
#include "CPcapCommand.h"
#include "CPlotCommand.h"
#include "CSendCommand.h"
#include "CStatsCommand.h"
#include "ExitCode.h"
#include "ProtocolVersion.h"
#include "TargetAgentVersion.h"

namespace TargetAgent {
namespace HostTool {

// The order here is the order in which the overview lists the commands.
CToolMain::CToolMain() {
    mCommands.emplace_back(new CMonitorCommand);
    mCommands.emplace_back(new CSendCommand);
    mCommands.emplace_back(new CDumpCommand);
    mCommands.emplace_back(new CStatsCommand);
    mCommands.emplace_back(new CPlotCommand);
    mCommands.emplace_back(new CPcapCommand);
}

// The pointer stays owned by mCommands; null means that no command has this name.
CCommand* CToolMain::find(const std::string& name) const {
    for (const auto& command : mCommands)
        if (command->name() == name) return command.get();
    return nullptr;
}

std::string CToolMain::overview() const {
    std::string text =
        "Usage: tahost COMMAND [OPTIONS] [ARGS]\n\n"
        "Host-side tool for the target agent: watch what it sends, send messages to its\n"
        "plugins, and read its recording files.\n\nCommands:\n";
    for (const auto& command : mCommands) {
        std::string name = "  " + command->name();
        // Pads the name to a fixed column, "  dump" from 6 to 12 characters. A longer name would
        // be cut, so the indented name has to stay below 12 to keep a gap before the summary.
        name.resize(12, ' ');
        text += name + command->summary() + "\n";
    }
    text +=
        "\n'tahost COMMAND --help' describes a command and its options;\n"
        "'tahost --version' prints the version.\n\n" +
        CCommand::exitCodeHelp();
    return text;
}

int CToolMain::run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        // Without arguments the overview is an error message on `err`; when asked for, it goes to
        // `out` with a success code.
        err << overview();
        return EXIT_USAGE;
    }
    const std::string& name = args.front();
    if (name == "--help" || name == "-h" || name == "help") {
        // `tahost help dump` prints that command's help; an unknown name after help falls through
        // to the overview and still succeeds.
        if (args.size() > 1 && find(args[1]) != nullptr) {
            out << find(args[1])->help();
            return EXIT_OK;
        }
        out << overview();
        return EXIT_OK;
    }
    if (name == "--version") {
        out << "tahost " << AGENT_VERSION_STRING << ", protocol version " << PROTOCOL_VERSION_TOKEN
            << std::endl;
        return EXIT_OK;
    }
    CCommand* command = find(name);
    if (command == nullptr) {
        err << "tahost: unknown command '" << name << "' (see tahost --help)" << std::endl;
        return EXIT_USAGE;
    }
    // The command sees only its own arguments, without its name.
    return command->main(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
}

int CToolMain::run(int argc, char** argv) {
    // A closed standard output (`tahost dump ... | head -1`) ends the tool at once, as it does
    // other filters; a vanished agent surfaces as an error from send() (MSG_NOSIGNAL) instead.
    ::signal(SIGPIPE, SIG_DFL);
    // Resetting the handler is not enough: a signal blocked by the parent process would stay
    // pending and never end the tool.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipe, nullptr);  // a blocked one would be inherited
    // Has to come before the first output on the standard streams. From here on, output through C
    // stdio and through iostreams may no longer appear in order.
    std::ios::sync_with_stdio(false);
    return run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}

}  // namespace HostTool
}  // namespace TargetAgent
