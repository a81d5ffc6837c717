// Records per second and bytes per second written into a recording file while no host is
// connected, each record flushed as it is written:
//   BM_BufferingHandler / BM_OfflineRecorder  the agent's recorder classes (recordMessage)
//   BM_BufferingHandlerLimited                 the same with Recorder.bufferSizeLimit 16 MiB in
//                                             force: the oldest chunks are dropped all along
//   BM_OfflineRecorderDiskFull                 the offline recorder while every write fails
//                                             (RLIMIT_FSIZE 0): the cost of a full disk
//   BM_OfstreamReference                      std::ofstream write + flush of the same bytes
// The argument is the payload size in bytes.
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "CBufferingHandler.h"
#include "CFrameCodec.h"
#include "COfflineRecorder.h"
#include "CRecordFrameCodec.h"
#include "ConfigProvider.h"

using namespace TargetAgent;
using PluginInterface::ProtocolMessage;

namespace {

// Called once before the timed loop, and the same message is passed in every iteration, so making
// it is not part of the figure.
std::unique_ptr<ProtocolMessage> record(int size) {
    std::string payload(static_cast<size_t>(size), 'p');
    return std::unique_ptr<ProtocolMessage>(
        new ProtocolMessage(PluginInterface::MessageType(7), size,
                            reinterpret_cast<unsigned char*>(&payload[0]), 1700000000000ULL));
}

void setRates(benchmark::State& state, int64_t bytesPerRecord) {
    // To be called after the loop, when iterations() is the number of records written. The library
    // divides these totals by the measured time: 1000 records of 80 bytes count as 80000 bytes.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * bytesPerRecord);
}

// Encodes into a scratch buffer just to learn the header's length, so the byte rate covers header
// and payload, as in the std::ofstream reference.
int64_t recordBytes(const ProtocolMessage& message) {
    unsigned char header[Protocol::CFrameCodec::kHeaderBufferSize];
    return PluginInterface::CRecordFrameCodec::encodeHeader(message, header, sizeof(header)) +
           message.getMessageLength();
}

void BM_BufferingHandler(benchmark::State& state) {
    Configuration::ConfigProvider config;
    MessageRecorder::CBufferingHandler handler(&config);
    handler.startRecording();
    auto message = record(static_cast<int>(state.range(0)));
    for (auto _ : state) handler.recordMessage(message.get(), false);
    setRates(state, recordBytes(*message));
    handler.stopRecording();
}

void BM_BufferingHandlerLimited(benchmark::State& state) {
    Configuration::ConfigProvider config;
    // The payloads alone reach 16 MiB after 1024 records of 16384 bytes, but only after 262144
    // records of 64 bytes. A run with few iterations may stay below the limit, so the dropped
    // counter is reported beside the rates.
    config.mSettings.bufferSizeLimitMiB = 16;
    MessageRecorder::CBufferingHandler handler(&config);
    handler.startRecording();
    auto message = record(static_cast<int>(state.range(0)));
    for (auto _ : state) handler.recordMessage(message.get(), false);
    setRates(state, recordBytes(*message));
    state.counters["dropped"] = static_cast<double>(handler.droppedMessages());
    handler.stopRecording();
}

void BM_OfflineRecorderDiskFull(benchmark::State& state) {
    const std::string dir = Poco::TemporaryFile::tempName();
    Poco::File(dir).createDirectories();
    Configuration::ConfigProvider config;
    config.mRecorderEnabled = true;
    config.mFilePrefix = "bench";
    config.mTargetDirPath = dir + "/";
    // No byte fits into any file: a disk that is full.
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, so the old one is kept and put back before another
    // benchmark writes files. With SIGXFSZ ignored, a write past the limit fails with an error
    // instead of ending the process.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit full = saved;
    // Only the soft limit goes down; the hard one stays, so an unprivileged process may raise it
    // again.
    full.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &full);
    {
        // The inner scope destroys the recorder while the limit still holds and before its
        // directory is removed.
        MessageRecorder::COfflineRecorder recorder(&config);
        recorder.startRecording();
        auto message = record(static_cast<int>(state.range(0)));
        for (auto _ : state) recorder.recordMessage(message.get(), false);
        // The byte rate here is of records offered, not stored, as the writes fail.
        setRates(state, recordBytes(*message));
        state.counters["lost"] = static_cast<double>(recorder.lostMessages());
        recorder.stopRecording();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    Poco::File(dir).remove(true);
}

void BM_OfflineRecorder(benchmark::State& state) {
    // tempName() gives a new name without creating anything, so repeated calls of this function by
    // the library do not share a directory.
    const std::string dir = Poco::TemporaryFile::tempName();
    Configuration::ConfigProvider config;
    config.mRecorderEnabled = true;
    config.mFileSizeLimit = 1024;
    config.mDoCreateOutputPath = true;
    config.mFilePrefix = "bench";
    config.mTargetDirPath = dir + "/";
    {
        // The scope ends the recorder's life before the directory under it is deleted.
        MessageRecorder::COfflineRecorder recorder(&config);
        recorder.startRecording();
        auto message = record(static_cast<int>(state.range(0)));
        for (auto _ : state) recorder.recordMessage(message.get(), false);
        setRates(state, recordBytes(*message));
        recorder.stopRecording();
    }
    Poco::File(dir).remove(true);
}

void BM_OfstreamReference(benchmark::State& state) {
    // Removes the file when destroyed. It is declared before the stream, so the stream is closed
    // first.
    Poco::TemporaryFile file;
    auto message = record(static_cast<int>(state.range(0)));
    unsigned char header[Protocol::CFrameCodec::kHeaderBufferSize];
    // Encoded once, so the loop times the writing alone.
    const int headerSize =
        PluginInterface::CRecordFrameCodec::encodeHeader(*message, header, sizeof(header));
    std::ofstream out(file.path(), std::ios::out | std::ios::binary | std::ios::app);
    for (auto _ : state) {
        out.write(reinterpret_cast<const char*>(header), headerSize);
        out.write(reinterpret_cast<const char*>(message->getPayloadData()),
                  message->getMessageLength());
        // Hands the bytes to the system after every record, without forcing them onto the disk.
        out.flush();
    }
    setRates(state, headerSize + message->getMessageLength());
}

}  // namespace

// The value given to Arg() arrives as state.range(0), so each benchmark runs at three payload
// sizes.
BENCHMARK(BM_OfstreamReference)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_BufferingHandler)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_BufferingHandlerLimited)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_OfflineRecorder)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_OfflineRecorderDiskFull)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK_MAIN();
