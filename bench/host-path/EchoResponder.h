#ifndef TARGET_AGENT_BENCH_ECHO_RESPONDER_H
#define TARGET_AGENT_BENCH_ECHO_RESPONDER_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "ListeningSocket.h"
#include "TcpConnection.h"

// The least a heartbeat's answer costs on these cores, as a reference for the agent's: one
// connection, every complete request frame answered with a ready-made answer frame, nothing
// else. `Direct` answers from the thread that read the request; `HandedOver` hands the answer
// to a second thread that writes it, through a condition variable, as the agent's receiver
// hands its answers to the host's sender. The threads run where the constructor runs.
class EchoResponder {
public:
    enum class Answer { Direct, HandedOver };

    explicit EchoResponder(Answer answer);
    ~EchoResponder();
    EchoResponder(const EchoResponder&) = delete;
    EchoResponder& operator=(const EchoResponder&) = delete;

    unsigned short port() const { return mListener.port(); }

private:
    void read();
    void write();
    // One answer written; false when the connection is gone.
    bool answer();

    const Answer mAnswer;
    const std::string mAnswerFrame;
    TargetAgent::Testing::ListeningSocket mListener;
    TargetAgent::Testing::TcpConnection mConnection;
    std::mutex mMutex;
    std::condition_variable mChanged;
    uint64_t mOwed = 0;
    bool mEnded = false;
    std::thread mWriter;
    std::thread mReader;
};

#endif
