#ifndef TARGET_AGENT_HOST_TOOL_C_FILE_WINDOW_H
#define TARGET_AGENT_HOST_TOOL_C_FILE_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TargetAgent {
namespace HostTool {

// Read access to any part of a file through one buffer of at least a chunk: reading straight
// through costs one read per chunk, and a look ahead (at the record after a damaged place)
// costs no more than the bytes it looks at. The size is the size at opening, so a file that
// grows while it is read (a recording in progress) is read up to that point.
class CFileWindow {
public:
    static constexpr size_t kChunkSize = 1 << 20;

    // Data error when the file cannot be opened, is a directory or no regular file.
    explicit CFileWindow(const std::string& path);
    ~CFileWindow();
    CFileWindow(const CFileWindow&) = delete;
    CFileWindow& operator=(const CFileWindow&) = delete;

    uint64_t size() const { return mSize; }

    // The bytes from `offset` on, `count` of them or fewer at the end of the file (`available`
    // says how many). Valid until the next call. Data error when the file cannot be read or
    // shrank since it was opened.
    const unsigned char* view(uint64_t offset, size_t count, size_t& available);

private:
    void fill(uint64_t offset, size_t count);

    std::string mPath;
    int mDescriptor = -1;
    uint64_t mSize = 0;
    std::vector<unsigned char> mBuffer;
    uint64_t mStart = 0;  // file offset of mBuffer[0]
    size_t mLength = 0;   // valid bytes in mBuffer
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
