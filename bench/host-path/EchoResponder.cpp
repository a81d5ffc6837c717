/*
 * Serves one connection: the reader thread accepts it, assembles request frames and either answers
 * each itself or raises a count that the writer thread works off. The mutex guards that count and
 * the end flag. Destruction waits for the reader, which keeps reading through quiet spells, so a
 * connected client must close first.
 */
#include "EchoResponder.h"

#include "CFrameAssembler.h"
#include "HostClient.h"

using TargetAgent::Testing::HostClient;

namespace {
// A heartbeat answer as the agent sends it: a control message of type 3.
const char kAnswerPayload[] = "\x08\x0B";
}  // namespace

EchoResponder::EchoResponder(Answer answer)
    : mAnswer(answer),
      mAnswerFrame(HostClient::encodeFrame(3, std::string(kAnswerPayload, 2), 0)),
      mListener(0) {
    if (mAnswer == Answer::HandedOver) mWriter = std::thread([this] { write(); });
    mReader = std::thread([this] { read(); });
}

EchoResponder::~EchoResponder() {
    mReader.join();
    {
        // The reader has been joined, so the count can no longer grow once this flag is set.
        const std::lock_guard<std::mutex> lock(mMutex);
        mEnded = true;
    }
    mChanged.notify_one();
    if (mWriter.joinable()) mWriter.join();
}

void EchoResponder::read() {
    mConnection = mListener.accept();
    if (!mConnection.isOpen()) return;
    TargetAgent::Protocol::CFrameAssembler assembler;
    TargetAgent::Protocol::FrameRecord request;
    char buffer[4096];
    for (;;) {
        const long n =
            mConnection.receive(buffer, sizeof buffer, TargetAgent::Testing::kEventTimeoutMs);
        if (n == 0) continue;
        if (n < 0) return;
        assembler.append(buffer, static_cast<size_t>(n));
        while (assembler.next(request) == TargetAgent::Protocol::CFrameAssembler::kFrame) {
            if (mAnswer == Answer::Direct) {
                if (!answer()) return;
                continue;
            }
            {
                const std::lock_guard<std::mutex> lock(mMutex);
                // A count is enough of a queue because every answer is the same frame: three
                // requests in one read add 3.
                ++mOwed;
            }
            mChanged.notify_one();
        }
    }
}

void EchoResponder::write() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mChanged.wait(lock, [this] { return mOwed > 0 || mEnded; });
        // Waking with nothing owed means the end was set; answers still owed are written before
        // that.
        if (mOwed == 0) return;
        --mOwed;
        // Sending without the lock lets the reader go on counting requests meanwhile.
        lock.unlock();
        const bool written = answer();
        lock.lock();
        if (!written) return;
    }
}

bool EchoResponder::answer() { return mConnection.sendAll(mAnswerFrame); }
