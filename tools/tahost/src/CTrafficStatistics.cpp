/*
 * Collects counts, sizes and timestamps of frames, per message type and overall, and reports them
 * as a text table or as JSON. Each frame updates two entries through count(), which also keeps the
 * time spans of separate sessions apart, so that the gap or clock jump between them does not
 * distort the rate. Both reports take their last row from total(), which combines the per-type
 * entries with the session figures of the overall one.
 */
#include "CTrafficStatistics.h"

#include <algorithm>
#include <cstdio>

#include "CJsonWriter.h"
#include "CMessageTypeNames.h"

namespace TargetAgent {
namespace HostTool {

void CTrafficStatistics::add(const Protocol::FrameRecord& frame) {
    count(mTypes[frame.header.type()], frame);
    count(mTotal, frame);
}

void CTrafficStatistics::count(Entry& entry, const Protocol::FrameRecord& frame) const {
    const int64_t timestamp = frame.header.timestamp();
    if (entry.count == 0) entry.firstTimestamp = timestamp;
    // A new session closes the span of the one before: after timestamps 1000 to 5000, a session
    // starting at 200 adds 4000 to earlierSpansMs and begins again with 200 as both lowest and
    // highest.
    if (entry.count == 0 || entry.session != mSession) {
        if (entry.count > 0) entry.earlierSpansMs += entry.sessionHighest - entry.sessionLowest;
        entry.sessionLowest = entry.sessionHighest = timestamp;
        entry.session = mSession;
        ++entry.sessions;
    } else {
        // Minimum and maximum keep the span right even when timestamps within a session arrive out
        // of order.
        entry.sessionLowest = std::min(entry.sessionLowest, timestamp);
        entry.sessionHighest = std::max(entry.sessionHighest, timestamp);
    }
    // This is the timestamp of the frame added last, which need not be the highest.
    entry.lastTimestamp = timestamp;
    ++entry.count;
    entry.bytes += frame.raw.size();
    entry.payloadBytes += frame.payload.size();
}

CTrafficStatistics::Entry CTrafficStatistics::total() const {
    Entry sum;
    // Marks the first entry, whose timestamps are taken as they are; otherwise the initial value
    // of the sum could win the comparison.
    bool first = true;
    for (const auto& type : mTypes) {
        const Entry& entry = type.second;
        sum.count += entry.count;
        sum.bytes += entry.bytes;
        sum.payloadBytes += entry.payloadBytes;
        sum.firstTimestamp =
            first ? entry.firstTimestamp : std::min(sum.firstTimestamp, entry.firstTimestamp);
        sum.lastTimestamp =
            first ? entry.lastTimestamp : std::max(sum.lastTimestamp, entry.lastTimestamp);
        first = false;
    }
    // Session figures cannot be summed over types, since types share sessions and overlap in time:
    // two types in one session would count as two. They come from the entry that saw every frame.
    sum.sessions = mTotal.sessions;
    sum.earlierSpansMs = mTotal.earlierSpansMs;
    sum.sessionLowest = mTotal.sessionLowest;
    sum.sessionHighest = mTotal.sessionHighest;
    return sum;
}

double CTrafficStatistics::rate(const Entry& entry) {
    // Each session's first frame begins a span of its own: the intervals are the frames
    // after it.
    const int64_t span = entry.spanMs();
    // -1 stands for no rate: one frame per session leaves no interval, and a span of zero would
    // divide by zero. Otherwise 11 frames in one session over 5000 ms give 10 * 1000 / 5000 = 2
    // per second.
    if (entry.count <= entry.sessions || span <= 0) return -1;
    return static_cast<double>(entry.count - entry.sessions) * 1000.0 / static_cast<double>(span);
}

std::string CTrafficStatistics::textReport() const {
    std::string report;
    char line[256];
    std::snprintf(line, sizeof line, "%-34s %10s %12s %12s %14s %14s %10s\n", "type", "count",
                  "bytes", "payload", "first ts", "last ts", "rate/s");
    report += line;
    // Reuses the `line` buffer for each row; snprintf cuts an overlong row to the buffer instead
    // of writing past it.
    const auto row = [&](const std::string& label, const Entry& entry) {
        const double perSecond = rate(entry);
        char rateText[32];
        if (perSecond < 0)
            std::snprintf(rateText, sizeof rateText, "-");
        else
            std::snprintf(rateText, sizeof rateText, "%.2f", perSecond);
        std::snprintf(line, sizeof line, "%-34s %10llu %12llu %12llu %14lld %14lld %10s\n",
                      label.c_str(), static_cast<unsigned long long>(entry.count),
                      static_cast<unsigned long long>(entry.bytes),
                      static_cast<unsigned long long>(entry.payloadBytes),
                      static_cast<long long>(entry.firstTimestamp),
                      static_cast<long long>(entry.lastTimestamp), rateText);
        report += line;
    };
    for (const auto& type : mTypes)
        row(CMessageTypeNames::typeName(type.first) + "(" + std::to_string(type.first) + ")",
            type.second);
    row("total", total());
    return report;
}

std::string CTrafficStatistics::jsonReport() const {
    CJsonWriter report;
    addJsonFields(report);
    return report.str();
}

// Writes into the caller's object, so the statistics can sit beside other fields; jsonReport()
// uses it with a writer of its own.
void CTrafficStatistics::addJsonFields(CJsonWriter& report) const {
    const auto entryJson = [&](CJsonWriter& json, const Entry& entry) {
        json.unsignedInteger("count", entry.count)
            .unsignedInteger("bytes", entry.bytes)
            .unsignedInteger("payloadBytes", entry.payloadBytes)
            .integer("firstTimestamp", entry.firstTimestamp)
            .integer("lastTimestamp", entry.lastTimestamp);
        const double perSecond = rate(entry);
        // An unknown rate is left out of the JSON, where the text report shows a dash.
        if (perSecond >= 0) json.real("rate", perSecond);
    };
    std::string types = "[";
    for (const auto& type : mTypes) {
        CJsonWriter json;
        json.integer("type", type.first).text("typeName", CMessageTypeNames::typeName(type.first));
        entryJson(json, type.second);
        // More than the opening bracket means an element is already there and a comma is due.
        if (types.size() > 1) types += ',';
        types += json.str();
    }
    types += "]";
    CJsonWriter totalJson;
    entryJson(totalJson, total());
    // Both values are finished JSON, so they are added raw and not as quoted strings.
    report.raw("types", types).raw("total", totalJson.str());
}

}  // namespace HostTool
}  // namespace TargetAgent
