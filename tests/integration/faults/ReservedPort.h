#ifndef TARGET_AGENT_TESTS_FAULTS_RESERVED_PORT_H
#define TARGET_AGENT_TESTS_FAULTS_RESERVED_PORT_H

namespace TargetAgent {
namespace Testing {

// Listens on a TCP port of all local addresses for the life of the object, so that the agent
// finds it in use. No port reuse is asked for: nobody else can listen on it meanwhile.
class ReservedPort {
public:
    explicit ReservedPort(unsigned short port);
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    bool held() const { return mFd >= 0; }
    // Frees the port now. A fixed port must be freed before the agent exits and gives up the
    // fixed-port lock, or the next agent started on the machine finds it taken.
    void release();

private:
    int mFd = -1;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
