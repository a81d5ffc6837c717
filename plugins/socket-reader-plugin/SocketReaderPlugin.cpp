// socket-reader-plugin: the agent's local log reader. It listens on 127.0.0.1:1223 from start()
// on, takes the agent's log forwarding connection (made two seconds after the agent starts,
// when the channel named Socket is active and a plugin whose name contains
// "socket-reader-plugin" is configured) and sends each record it reads (the lines of conf.xml,
// the two version records, then every log line) to the host as one message.
//
// Properties: MessageType, the type of those messages and the type the plugin declares: a
// number 0 to 20 or an enumerator name such as MSG_TYPE_12 (see MessageTypeProperty.h). A
// missing or refused type, or a port that cannot be bound, is reported on standard error and
// leaves the plugin inert.
//
// Threads: one reader thread. It may block in sendMessage (the agent's plugin lock) while the
// agent's forwarding thread waits for it to read; neither holds anything the other needs, and
// the agent's own logging never waits for the reader, so there is no cycle. stop() wakes and
// joins the reader thread: nothing is sent once it has returned.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "LogRecordParser.h"
#include "MessageTypeProperty.h"
#include "TargetAgentPluginInterface.h"

namespace TargetAgent {
namespace Plugins {

using PluginInterface::CMessageDispatcher;
using PluginInterface::MessageType;

class SocketReaderPlugin : public PluginInterface::TargetAgentPluginInterface {
public:
    static const unsigned short kReaderPort = 1223;

    explicit SocketReaderPlugin(CMessageDispatcher* dispatcher) : mDispatcher(dispatcher) {}

    void setConfiguration(const std::map<std::string, std::string>& properties) override {
        auto property = properties.find("MessageType");
        std::string error = "no MessageType property";
        mConfigured = property != properties.end() &&
                      parseMessageTypeProperty(property->second, mType, error);
        if (!mConfigured)
            std::fprintf(stderr,
                         "socket-reader-plugin: MessageType \"%s\" refused (%s); the plugin "
                         "stays inert\n",
                         property != properties.end() ? property->second.c_str() : "",
                         error.c_str());
    }

    void start() override {
        if (!mConfigured || mReader.joinable()) return;
        mListenFd = openListener();
        if (mListenFd < 0) return;
        mWakeFd = ::eventfd(0, EFD_CLOEXEC);
        if (mWakeFd < 0) {
            closeFd(mListenFd);
            return;
        }
        mReader = std::thread([this] { readLoop(); });
    }

    void stop() override {
        if (!mReader.joinable()) return;
        const uint64_t one = 1;
        if (::write(mWakeFd, &one, sizeof one) < 0) std::perror("socket-reader-plugin: wake");
        mReader.join();
        closeFd(mWakeFd);
        closeFd(mListenFd);
    }

    void onMessageReceived(int, unsigned char*) override {}
    void onHostConnectionEstablished() override {}
    void onHostConnectionLost() override {}
    MessageType getMessageType() override { return mType; }

private:
    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    static int openListener() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            std::perror("socket-reader-plugin: socket");
            return -1;
        }
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kReaderPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 1) != 0) {
            std::fprintf(stderr, "socket-reader-plugin: cannot listen on 127.0.0.1:%u: %s\n",
                         kReaderPort, std::strerror(errno));
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Waits until `fd` is readable; false when stop() woke the thread.
    bool waitReadable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
        while (true) {
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || (fds[1].revents & POLLIN)) return false;
            if (fds[0].revents != 0) return true;
        }
    }

    void readLoop() {
        while (waitReadable(mListenFd)) {
            int connection = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            const bool woken = !forwardRecords(connection);
            ::close(connection);
            if (woken) return;
        }
    }

    // Sends every record of one connection to the host; false when stop() woke the thread.
    bool forwardRecords(int connection) {
        LogRecordParser parser;
        std::string payload;
        char bytes[16384];
        while (waitReadable(connection)) {
            const ssize_t received = ::recv(connection, bytes, sizeof bytes, 0);
            if (received < 0 && errno == EINTR) continue;
            if (received <= 0) return true;  // the agent closed its end: wait for the next one
            parser.feed(bytes, static_cast<size_t>(received));
            while (parser.next(payload))
                mDispatcher->sendMessage(mType, static_cast<int>(payload.size()),
                                         reinterpret_cast<unsigned char*>(&payload[0]));
            if (parser.failed()) {
                std::fprintf(stderr, "socket-reader-plugin: not a log record stream; closed\n");
                return true;
            }
        }
        return false;
    }

    CMessageDispatcher* const mDispatcher;
    MessageType mType = Protocol::CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL;
    bool mConfigured = false;
    int mListenFd = -1;
    int mWakeFd = -1;
    std::thread mReader;
};

}  // namespace Plugins
}  // namespace TargetAgent

extern "C" TargetAgent::PluginInterface::TargetAgentPluginInterface* createPluginInstance(
    TargetAgent::PluginInterface::CMessageDispatcher* dispatcher,
    TargetAgent::PluginInterface::CTimestampProvider*) {
    return new TargetAgent::Plugins::SocketReaderPlugin(dispatcher);
}
