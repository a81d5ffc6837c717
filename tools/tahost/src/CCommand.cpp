/*
 * Runs one subcommand from parsed arguments to exit code. main builds a parser from the options
 * the derived class supplies, then either prints the help text or hands the parsed arguments to
 * run. What escapes from there is caught in main and becomes a message on stderr and an exit code,
 * so run can simply throw.
 */
#include "CCommand.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <cstring>
#include <ios>

#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

std::string CCommand::exitCodeHelp() {
    return "Exit codes:\n"
           "  0  success\n"
           "  1  usage error (unknown option, missing or bad argument)\n"
           "  2  input or data error (unreadable, truncated or damaged file, bad value), or\n"
           "     the output cannot be written\n"
           "  3  connection error (agent not reachable, or gone with --no-reconnect), or no\n"
           "     session with the agent (monitor: no calibration within 10 s with\n"
           "     --no-reconnect, or none within --duration)\n";
}

std::string CCommand::help() const {
    return "Usage: " + synopsis() + "\n\n" + description() + "\nOptions:\n" +
           CArgumentParser(options()).describe() + "\n" + exitCodeHelp();
}

int CCommand::main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        CArgumentParser parser(options());
        parser.parse(args);
        if (parser.has("help")) {
            out << help();
            return EXIT_OK;
        }
        // A write that fails (disk full) ends the command at once instead of being lost.
        out.exceptions(std::ios::badbit);
        // run and the flush share the try block, since buffered output may not fail until it is
        // flushed.
        const int code = run(parser, out, err);
        out.flush();
        return code;
    } catch (const std::ios_base::failure&) {
        // errno is copied first because the stream calls below may change it.
        const int error = errno;
        // Clearing the exception mask keeps later use of the failed stream from throwing again.
        out.exceptions(std::ios::goodbit);
        err << prefix() << "cannot write the output: " << std::strerror(error) << std::endl;
        return EXIT_DATA;
    } catch (const CToolError& error) {
        err << prefix() << error.what();
        if (error.code() == EXIT_USAGE) err << " (see tahost " << name() << " --help)";
        err << std::endl;
        return error.code();
    } catch (const Poco::Exception& error) {
        err << prefix() << error.displayText() << std::endl;
        return EXIT_DATA;
    } catch (const std::exception& error) {
        err << prefix() << error.what() << std::endl;
        return EXIT_DATA;
    }
}

}  // namespace HostTool
}  // namespace TargetAgent
