#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_OWN_FILE_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_OWN_FILE_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "FileIdentity.h"

namespace TargetAgent {
namespace MessageRecorder {

// The agent's files without trusting the directories they lie in (the temp directory, a target
// directory others may write): a new file is created exclusively, never an existing file and
// never through a symbolic link; a file is opened again only while its name still leads to the
// file the agent made; existing files are read or cut back only when they are regular files.
// Descriptors are close-on-exec; failures return -1 (or false) with errno set.
class COwnFile {
public:
    // Creates `path` for appending with `mode` (less the umask) and fills `identity`.
    static int create(const std::string& path, mode_t mode, FileIdentity& identity);
    // Opens `path` for appending again; fails with ESTALE when it is not the file `identity`
    // names any more.
    static int reopen(const std::string& path, const FileIdentity& identity);
    // Opens a regular file for reading; with a known `expected` only that very file (ESTALE
    // otherwise). `found` (may be null) receives what was opened.
    static int openForReading(const std::string& path, const FileIdentity& expected,
                              FileIdentity* found = nullptr);
    // Cuts a regular file back to `length` bytes without following a symbolic link.
    static bool truncate(const std::string& path, uint64_t length);
    static FileIdentity identityOf(int descriptor);

    enum class State {
        kIntact,   // the name still leads to the open file
        kDeleted,  // the open file has no name any more (removed, or renamed away)
        kReplaced  // another file has taken its name
    };
    // What became of the file open as `descriptor` under `path`.
    static State check(int descriptor, const std::string& path, const FileIdentity& identity);
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
