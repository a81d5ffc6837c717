/*
 * Runs the tahost binary as a child process on recordings made on the spot and checks what a user
 * would see: exit codes, printed text and written charts. The usual path is writeRecording into a
 * ScratchDir, TahostProcess::run on the resulting paths, then checks on the captured output or on
 * a chart read back from disk. SVG charts are parsed as XML and judged by their polylines and text
 * labels, HTML pages by searching their source. Tests that need a pipe, a redirection or a special
 * device go through shell instead. A test's files live in its own ScratchDir, so tests share only
 * constants.
 */
#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HostClient.h"
#include "ScratchDir.h"
#include "TahostProcess.h"

using namespace TargetAgent::Testing;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The message type written into the frames here. It is small enough for one byte in the header,
// which the flipped-byte test needs when it changes that byte in place.
const int kResourceMonitor = 2;

// A recording file of resource-monitor records with the given timestamps.
void writeRecording(const std::string& path, const std::vector<uint64_t>& timestamps,
                    const std::string& payload = "cpu=1.0 mem_total_kb=2 mem_available_kb=1") {
    // The stream is closed on return, so the recording is complete on disk before a caller starts
    // the tool. Timestamps are written in the given order without sorting or dropping duplicates;
    // several tests pass one value thousands of times or let the values jump.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (uint64_t timestamp : timestamps)
        out << HostClient::encodeFrame(kResourceMonitor, payload, timestamp);
}

// The part number has no leading zeros, so sorting by name differs from sorting by number: part 10
// becomes "...-part10.bin", which sorts before "...-part2.bin".
std::string partName(const std::string& start, int part) {
    return "rec-" + start + "-part" + std::to_string(part) + ".bin";
}

// Twelve parts of one recording, part N holding timestamp N + 1, in the order a shell lists
// them (part0, part1, part10, part11, part2, ...).
std::vector<std::string> twelveParts(const ScratchDir& dir) {
    std::vector<std::string> files;
    for (int part = 0; part < 12; ++part) {
        files.push_back(dir.path() + "/" + partName("18.12.2026-10.00.00.05", part));
        writeRecording(files.back(), {static_cast<uint64_t>(part + 1)});
    }
    // Sorting after writing changes only the order of the paths, not the contents. "part1.bin"
    // stays ahead of "part10.bin" because '.' sorts before '0', so the list begins with parts 0,
    // 1, 10 and 11, holding timestamps 1, 2, 11 and 12.
    std::sort(files.begin(), files.end());
    return files;
}

// Collects one value per output line in output order, so a comparison with the result checks
// order, completeness and the absence of extra records at once. The values stay text, as they
// appear in the JSON.
std::vector<std::string> dumpedTimestamps(const TahostProcess::Result& result) {
    std::vector<std::string> timestamps;
    for (const std::string& line : result.lines) timestamps.push_back(jsonField(line, "timestamp"));
    return timestamps;
}

// Written as strings to match dumpedTimestamps. A plain sort by file name would give 1, 2, 11, 12,
// 3 and so on, which differs from this list at the third place.
const std::vector<std::string> kOneToTwelve{"1", "2", "3", "4",  "5",  "6",
                                            "7", "8", "9", "10", "11", "12"};

// The parts go in as a shell would list them, and both dump and stats have to put them back into
// numeric order.
TEST(tahost_files, PartsAreReadInRecordingOrderWhateverTheArgumentOrder) {
    ScratchDir dir("tahost-files");
    std::vector<std::string> args{"dump", "--json"};
    const std::vector<std::string> files = twelveParts(dir);
    // Guards the premise of the test: if the third path were not part 10, the arguments might
    // already be in recording order and the checks below would prove nothing.
    ASSERT_EQ(files[2], dir.path() + "/" + partName("18.12.2026-10.00.00.05", 10));
    args.insert(args.end(), files.begin(), files.end());
    const TahostProcess::Result dump = TahostProcess::run(args);
    EXPECT_EQ(dump.code, 0) << dump.err;
    EXPECT_EQ(dumpedTimestamps(dump), kOneToTwelve);

    // Turns the dump command into a stats command on the same files: the first argument is
    // replaced and "--json" right after it removed, which leaves the text report.
    args[0] = "stats";
    args.erase(args.begin() + 1);
    const TahostProcess::Result stats = TahostProcess::run(args);
    EXPECT_EQ(stats.code, 0) << stats.out;
    EXPECT_THAT(stats.out, HasSubstr("ok (strictly rising)"));
    // The report speaks of "recordings" when it covers more than one, so its absence shows that
    // the twelve parts were joined into a single recording.
    EXPECT_THAT(stats.out, Not(HasSubstr("recordings")));
}

TEST(tahost_files, ADirectoryStandsForTheRecordingsInIt) {
    ScratchDir dir("tahost-files");
    // The returned list is not needed, since the tool gets only the directory and has to find and
    // order the parts itself.
    twelveParts(dir);
    writeRecording(dir.path() + "/notes.txt", {99});  // not a recording file: left out
    const TahostProcess::Result dump = TahostProcess::run({"dump", "--json", dir.path()});
    EXPECT_EQ(dump.code, 0) << dump.err;
    EXPECT_EQ(dumpedTimestamps(dump), kOneToTwelve);

    // A directory without recordings ends with exit code 1, unlike the 2 that a missing or damaged
    // file gives.
    ScratchDir empty("tahost-files");
    EXPECT_EQ(TahostProcess::run({"stats", empty.path()}).code, 1);
}

// Each run of the agent starts a recording of its own, with timestamps that may start lower;
// stats reports them one by one instead of as one stream.
TEST(tahost_files, StatsReportsTwoRunsAsTwoRecordings) {
    ScratchDir dir("tahost-files");
    // The start time in the name sets the order of the runs. The later run is written and passed
    // first, and its timestamps 5 and 6 lie below the earlier run's 100 to 300, so reading both as
    // one stream would show a step backwards.
    const std::string second = dir.path() + "/rec-18.12.2026-11.00.00.00.bin";
    const std::string first = dir.path() + "/rec-18.12.2026-10.00.00.00.bin";
    writeRecording(second, {5, 6});
    writeRecording(first, {100, 200, 300});
    const TahostProcess::Result stats = TahostProcess::run({"stats", second, first});
    EXPECT_EQ(stats.code, 0) << stats.out;
    EXPECT_THAT(stats.out, HasSubstr("2 recordings"));
    // A recording is reported under its path without ".bin", hence the four characters cut off the
    // end.
    const size_t firstAt = stats.out.find("recording " + first.substr(0, first.size() - 4));
    const size_t secondAt = stats.out.find("recording " + second.substr(0, second.size() - 4));
    ASSERT_NE(firstAt, std::string::npos) << stats.out;
    ASSERT_NE(secondAt, std::string::npos) << stats.out;
    // The run of 10:00 has to be reported before the run of 11:00, although the arguments name
    // them the other way round.
    EXPECT_LT(firstAt, secondAt);
    EXPECT_THAT(stats.out, Not(HasSubstr("violation")));

    // With "--json", stats prints one line for each recording. The directory is passed this time,
    // and the earlier run must still come first.
    const TahostProcess::Result json = TahostProcess::run({"stats", "--json", dir.path()});
    ASSERT_EQ(json.lines.size(), 2u) << json.out;
    // jsonField returns a string value with its quotes, so the expected text carries them too.
    EXPECT_EQ(jsonField(json.lines[0], "recording"),
              "\"" + first.substr(0, first.size() - 4) + "\"");
}

// Runs a command in bash and returns its exit code, or -1 if the shell did not exit normally. The
// command stands in single quotes, so it must not contain one itself; in return, the outer shell
// leaves ${PIPESTATUS[0]} for bash to expand.
int shell(const std::string& command) {
    const int status = std::system(("bash -c '" + command + "'").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A reader that goes away ends the tool at once (by SIGPIPE, as other filters end), instead
// of decoding the rest of a large file into a closed pipe.
TEST(tahost_files, DumpStopsWhenTheReaderGoesAway) {
    ScratchDir dir("tahost-files");
    const std::string big = dir.path() + "/big.bin";
    // The output of 50000 records is far larger than a pipe can hold, so the tool is still writing
    // when head has taken its line and left. With a small file it could finish first and exit
    // normally.
    writeRecording(big, std::vector<uint64_t>(50000, 7));
    const std::string status = dir.path() + "/status";
    // PIPESTATUS[0] is the exit status of the tool, where the pipeline's own status would be that
    // of head. It has to be read directly after the pipeline, because the next command overwrites
    // it. The 0 expected here comes from the final echo.
    EXPECT_EQ(shell(std::string("\"") + TAHOST_BINARY + "\" dump " + big + " | head -1 > " +
                    dir.path() + "/first; echo ${PIPESTATUS[0]} > " + status),
              0);
    EXPECT_EQ(ChildProcess::readFile(status), "141\n");  // 128 + SIGPIPE
    EXPECT_THAT(ChildProcess::readFile(dir.path() + "/first"), HasSubstr("RESOURCE_MONITOR"));
}

// On /dev/full every write fails as on a full disk. The tool has to notice this and report it on
// stderr with exit code 2, even where the failure shows only when buffered output is flushed.
TEST(tahost_files, AFailedWriteIsAnError) {
    ScratchDir dir("tahost-files");
    const std::string file = dir.path() + "/rec.bin";
    writeRecording(file, std::vector<uint64_t>(3000, 7));
    for (const char* command : {"dump", "stats"}) {
        SCOPED_TRACE(command);
        const std::string err = dir.path() + "/err";
        EXPECT_EQ(shell(std::string("\"") + TAHOST_BINARY + "\" " + command + " " + file +
                        " > /dev/full 2> " + err),
                  2);
        EXPECT_THAT(ChildProcess::readFile(err), HasSubstr("cannot write the output"));
    }
}

// A newline at the end of the text gives no empty last line, so the size of the result is the
// number of printed lines and back() is the last message.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Files that are no recordings at all: a few damaged places with their offsets, then one line
// that sums the damage up, instead of a line for every byte the reader stumbles over.
TEST(tahost_files, AFileThatIsNoRecordingGetsAShortReport) {
    // One input is text and the other is the tool's own executable, so the reader meets both
    // printable and binary bytes that form no recording.
    for (const std::string& input : {std::string(TA_README_PATH), std::string(TAHOST_BINARY)}) {
        for (const char* command : {"dump", "stats"}) {
            SCOPED_TRACE(input + " " + command);
            const TahostProcess::Result result = TahostProcess::run({command, input});
            EXPECT_EQ(result.code, 2);
            const std::vector<std::string> errors = lines(result.err);
            // The least is one damaged place and the summary; the most is five places and the
            // summary, six lines in all, however large the input is.
            EXPECT_GE(errors.size(), 2u);
            EXPECT_LE(errors.size(), 1 + 5u) << result.err;
            EXPECT_THAT(result.err, HasSubstr(input + ": offset 0: "));
            // The pattern takes both singular and plural, and the remark about the first 5 is
            // optional because it appears only when the list was cut short.
            EXPECT_THAT(errors.back(), testing::ContainsRegex(
                                           "damaged places?( \\(the first 5 listed\\))?, "
                                           "[0-9]+ bytes of [0-9]+ skipped, [0-9]+ records? read"))
                << errors.back();
            // Input that is damaged from its first byte must not be given a good verdict on
            // timestamp order.
            EXPECT_THAT(result.out, Not(HasSubstr("strictly rising")));
        }
    }
}

// One flipped bit in a record's header costs that record, not the ones after it.
TEST(tahost_files, AFlippedHeaderByteLosesOnlyTheDamagedRecord) {
    ScratchDir dir("tahost-files");
    std::vector<uint64_t> timestamps;
    for (uint64_t i = 0; i < 161; ++i) timestamps.push_back(1000 + i);
    const std::string path = dir.path() + "/rec.bin";
    writeRecording(path, timestamps);
    std::string bytes = ChildProcess::readFile(path);
    // Dividing works because the records are equally long: they share one payload, and the
    // timestamps 1000 to 1160 take the same space. Record 40, counted from 0, therefore starts at
    // 40 * recordSize.
    const size_t recordSize = bytes.size() / timestamps.size();
    const size_t damaged = 40 * recordSize;
    // Checks the assumed byte layout first, so that a change in the encoding fails here and not as
    // a puzzling result further down.
    ASSERT_EQ(bytes[damaged + 3], '\x10');  // length byte, 08 <length>, 10 <type>
    // 66 still fits in one byte, so the header keeps its length and only the meaning of the type
    // is damaged.
    bytes[damaged + 4] ^= 0x40;             // type 2 becomes 66, which is no message type
    // The temporary stream is closed at the end of this statement, so the damaged file is complete
    // before the tool reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    const TahostProcess::Result dump = TahostProcess::run({"dump", "--json", path});
    EXPECT_EQ(dump.code, 2);
    // Damage gives exit code 2, yet the 160 intact records are still printed.
    ASSERT_EQ(dump.lines.size(), 160u) << dump.err;
    // Timestamp 1040 is lost with its record, so the line at index 40 holds the following one,
    // 1000 + 41 = 1041.
    EXPECT_EQ(jsonField(dump.lines[40], "timestamp"), "1041");
    // The skipped length equals one record exactly, which shows that reading resumes at the very
    // next record.
    EXPECT_THAT(dump.err, HasSubstr(path + ": offset " + std::to_string(damaged) +
                                    ": header of 10 bytes does not parse; " +
                                    std::to_string(recordSize) + " bytes skipped"));
    EXPECT_THAT(dump.err,
                HasSubstr(": 1 damaged place, " + std::to_string(recordSize) + " bytes of " +
                          std::to_string(bytes.size()) + " skipped, 160 records read"));
    const TahostProcess::Result stats = TahostProcess::run({"stats", path});
    EXPECT_EQ(stats.code, 2);
    // The step from 1039 to 1041 is still a rise, so the order is reported as good while the exit
    // code tells of the damage.
    EXPECT_THAT(stats.out, HasSubstr("ok (strictly rising)"));
}

// A file that is not there is an error, with no report that would pass for a clean one.
TEST(tahost_files, AMissingFileIsAnErrorWithoutAReport) {
    ScratchDir dir("tahost-files");
    const std::string missing = dir.path() + "/missing.bin";
    for (const char* command : {"stats", "dump"}) {
        SCOPED_TRACE(command);
        const TahostProcess::Result result = TahostProcess::run({command, missing});
        EXPECT_EQ(result.code, 2);
        EXPECT_THAT(result.err, HasSubstr("cannot open " + missing + ": No such file"));
        // Stdout has to stay empty, so a script that reads only the output cannot mistake the
        // failure for an empty recording.
        EXPECT_EQ(result.out, "");
    }
    // A part of a recording that cannot be read leaves its order unknown.
    const std::string part0 = dir.path() + "/" + partName("18.12.2026-10.00.00.05", 0);
    const std::string part1 = dir.path() + "/" + partName("18.12.2026-10.00.00.05", 1);
    writeRecording(part0, {1, 2, 3});
    // Part 1 is named but never written. The timestamps 1, 2, 3 of part 0 rise by themselves, yet
    // the report must withhold its verdict because the other part could contradict it.
    const TahostProcess::Result partial = TahostProcess::run({"stats", part0, part1});
    EXPECT_EQ(partial.code, 2);
    EXPECT_THAT(partial.err, HasSubstr("cannot open " + part1));
    EXPECT_THAT(partial.out, HasSubstr("timestamp order: not known (1 file(s) could not be read)"));
}

// The returned pointer takes over the document that the parser hands out, so it is released with
// the last AutoPtr. Text that is not well-formed XML makes the parser throw, which is why callers
// wrap the call in ASSERT_NO_THROW.
Poco::AutoPtr<Poco::XML::Document> parseSvg(const std::string& path) {
    Poco::XML::DOMParser parser;
    return parser.parseString(ChildProcess::readFile(path));
}

// Gives one entry per polyline, so the size of the result is the number of drawn lines and each
// entry the number of points in one of them.
std::vector<size_t> pointsPerPolyline(const Poco::XML::Document& document) {
    std::vector<size_t> counts;
    // The caller has to release this list, which the AutoPtr does; the nodes in it still belong to
    // the document.
    Poco::AutoPtr<Poco::XML::NodeList> polylines = document.getElementsByTagName("polyline");
    for (unsigned long i = 0; i < polylines->length(); ++i) {
        std::istringstream points(
            static_cast<Poco::XML::Element*>(polylines->item(i))->getAttribute("points"));
        size_t count = 0;
        // Points are separated by white space and the two coordinates of a point by a comma, so
        // "0,5 1,7" counts as 2.
        for (std::string point; points >> point;) ++count;
        counts.push_back(count);
    }
    return counts;
}

// Joins the labels in document order with a bar after each one. A search for "|100|" then matches
// a whole label and not a part of "1000"; to match the first label this way, the caller puts a bar
// in front.
std::string texts(const Poco::XML::Document& document) {
    std::string all;
    Poco::AutoPtr<Poco::XML::NodeList> list = document.getElementsByTagName("text");
    for (unsigned long i = 0; i < list->length(); ++i) all += list->item(i)->innerText() + "|";
    return all;
}

// A million samples give a chart of the same size as a few hundred: each pixel of the time
// axis shows the lowest and highest value on it, and the extremes stay visible.
TEST(tahost_files, PlotOfAMillionSamplesIsBoundedInSizeAndPoints) {
    ScratchDir dir("tahost-files");
    const std::string path = dir.path() + "/big.bin";
    {
        // Written directly because each record has a payload of its own, while writeRecording
        // repeats one. The enclosing block closes the file before the tool runs.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The cpu value cycles from 0 to 89 except for one 100 at sample 654321. Thinning that
        // took every n-th sample or an average would most likely lose this peak.
        for (uint64_t i = 0; i < 1000000; ++i)
            out << HostClient::encodeFrame(kResourceMonitor,
                                           "cpu=" + std::to_string(i == 654321 ? 100 : i % 90) +
                                               " load_pct=" + std::to_string(i % 7),
                                           5000 + i * 5);
    }
    const std::string svg = dir.path() + "/chart.svg";
    const TahostProcess::Result plot = TahostProcess::run({"plot", path, "-o", svg});
    ASSERT_EQ(plot.code, 0) << plot.err;
    EXPECT_THAT(plot.out, HasSubstr("2 series, 1000000 samples"));
    EXPECT_LT(std::filesystem::file_size(svg), 200u * 1024);
    Poco::AutoPtr<Poco::XML::Document> document;
    ASSERT_NO_THROW(document = parseSvg(svg));
    const size_t plotWidth = 680;  // pixels of the time axis
    const std::vector<size_t> counts = pointsPerPolyline(*document);
    // Two keys in the payload give two series, each drawn as one unbroken line because the samples
    // are evenly spaced.
    ASSERT_EQ(counts.size(), 2u);
    for (size_t count : counts) {
        // A million samples have to shrink to at most 3 * 680 = 2040 points per line, while the
        // lower bound of 340 catches a chart thinned so far that it lost its shape.
        EXPECT_LE(count, 3 * plotWidth);
        EXPECT_GE(count, plotWidth / 2);
    }
    EXPECT_THAT(texts(*document), HasSubstr("|100|"));  // the one peak sets the axis

    // The page keeps more detail to zoom into, still bounded, and needs nothing from outside.
    const std::string html = dir.path() + "/chart.html";
    ASSERT_EQ(TahostProcess::run({"plot", path, "-o", html}).code, 0);
    EXPECT_LT(std::filesystem::file_size(html), 1024u * 1024);
    const std::string page = ChildProcess::readFile(html);
    // These are the usual ways for a page to load or link to something else. The test is strict:
    // even a namespace declaration starting with "http:" would fail it.
    for (const char* outside : {"http:", "https:", "src=", "href=", "@import", "url(http"})
        EXPECT_THAT(page, Not(HasSubstr(outside))) << outside;
    const size_t dataAt = page.find("<script type=\"application/json\" id=\"chart-data\">");
    ASSERT_NE(dataAt, std::string::npos);
    // Cuts out the chart's data from its opening tag to the next closing tag, so that the
    // following checks cannot match the page's script or drawing.
    const std::string data = page.substr(dataAt, page.find("</script>", dataAt) - dataAt);
    // Points are stored as a flat list of time and value in turn, with time counted from the first
    // sample. The list starts with 0,0 because the first sample has offset 0 and cpu value 0.
    EXPECT_THAT(data, HasSubstr("\"name\":\"cpu\",\"points\":[0,0,"));
    EXPECT_THAT(data, HasSubstr("\"name\":\"load_pct\""));
    // The peak must survive at its exact time: 654321 * 5 = 3271605 ms after the first sample, so
    // the text sought is ",3271605,100,".
    EXPECT_THAT(data, HasSubstr("," + std::to_string(654321 * 5) + ",100,"));
    EXPECT_THAT(page, HasSubstr("<script>"));
    EXPECT_THAT(page, HasSubstr("<svg width="));
}

// Timestamps of the absolute clock are shown as UTC wall-clock times, up-time as seconds.
TEST(tahost_files, PlotLabelsAbsoluteTimestampsWithUtcTimes) {
    ScratchDir dir("tahost-files");
    const uint64_t tenOClock = 1797588000000;  // 2026-12-18 10:00:00 UTC
    std::vector<uint64_t> hour;
    // Both ends are included, which gives 3600 / 10 + 1 = 361 samples, the count expected in the
    // chart's caption.
    for (uint64_t second = 0; second <= 3600; second += 10)
        hour.push_back(tenOClock + second * 1000);
    const std::string absolute = dir.path() + "/absolute.bin";
    writeRecording(absolute, hour);
    const std::string upTime = dir.path() + "/uptime.bin";
    writeRecording(upTime, {5000, 6000, 7000});
    // The bars in an expected text mark where a label begins and ends; the captions without them
    // may be part of a longer label. The tool gets no option for the kind of clock, so it has to
    // tell the two apart from the recording.
    const struct {
        std::string input;
        std::vector<std::string> expected;
    } cases[] = {
        {absolute,
         {"|time (UTC), 2026-12-18|", "|10:00|", "|10:30|", "|11:00|",
          "361 samples from 2026-12-18 10:00:00.000 UTC", "|cpu (%)|", "|kB|"}},
        {upTime, {"|seconds since the first sample|", "3 samples from agent timestamp 5000 ms"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string svg = c.input + ".svg";
        ASSERT_EQ(TahostProcess::run({"plot", c.input, "-o", svg}).code, 0);
        Poco::AutoPtr<Poco::XML::Document> document;
        ASSERT_NO_THROW(document = parseSvg(svg));
        // The leading bar lets the first label be matched as a whole, like the others.
        const std::string labels = "|" + texts(*document);
        for (const std::string& text : c.expected) EXPECT_THAT(labels, HasSubstr(text));
    }
}

// The lines break where the samples pause: between two runs of the agent (two recordings),
// and at a pause far beyond their interval; a short irregularity does not break them.
TEST(tahost_files, PlotBreaksTheLinesWhereTheSamplesPause) {
    ScratchDir dir("tahost-files");
    std::vector<uint64_t> paused;
    for (uint64_t second = 0; second < 100; ++second) paused.push_back(10000 + second * 1000);
    // The regular samples end at 109000, so this one comes at 111500, two and a half intervals
    // later. The next block starts at 500000, a gap of 388.5 s that does count as a pause.
    paused.push_back(paused.back() + 2500);  // late, but not a pause
    for (uint64_t second = 0; second < 100; ++second) paused.push_back(500000 + second * 1000);
    writeRecording(dir.path() + "/paused.bin", paused);
    // The first run ends at 59000 and the second starts at 62000, a gap hardly longer than the
    // late sample's 2500 ms. What sets the runs apart is the different start time in their file
    // names.
    std::vector<uint64_t> firstRun, secondRun;
    for (uint64_t second = 0; second < 50; ++second) {
        firstRun.push_back(10000 + second * 1000);
        secondRun.push_back(62000 + second * 1000);  // 3 s after the first run's last sample
    }
    writeRecording(dir.path() + "/" + partName("18.12.2026-10.00.00.05", 0), firstRun);
    writeRecording(dir.path() + "/" + partName("18.12.2026-10.01.02.00", 0), secondRun);
    std::vector<uint64_t> steady;
    for (uint64_t second = 0; second < 200; ++second) steady.push_back(10000 + second * 1000);
    writeRecording(dir.path() + "/steady.bin", steady);
    // The second case names the later run first, so the tool has to order the recordings before it
    // can place the break. The steady recording is the counter-check that no line breaks without a
    // pause.
    const struct {
        std::vector<std::string> inputs;
        size_t linesPerSeries;
    } cases[] = {
        {{dir.path() + "/paused.bin"}, 2},
        {{dir.path() + "/" + partName("18.12.2026-10.01.02.00", 0),
          dir.path() + "/" + partName("18.12.2026-10.00.00.05", 0)},
         2},
        {{dir.path() + "/steady.bin"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputs.front());
        for (const char* extension : {".svg", ".html"}) {
            // Named after the first input, which differs from case to case, so no chart meets an
            // existing file; plot refuses to overwrite one without "--force".
            const std::string chart = c.inputs.front() + extension;
            std::vector<std::string> args{"plot", "-o", chart};
            args.insert(args.end(), c.inputs.begin(), c.inputs.end());
            const TahostProcess::Result plot = TahostProcess::run(args);
            ASSERT_EQ(plot.code, 0) << plot.err;
            if (std::string(extension) == ".html") {
                // The page's data marks the pause for its script with a point without value.
                const size_t breaks = c.linesPerSeries - 1;
                const std::string page = ChildProcess::readFile(chart);
                size_t found = 0;
                for (size_t at = page.find(",null"); at != std::string::npos;
                     at = page.find(",null", at + 1))
                    ++found;
                // The default payload has three keys, so a single pause shows up as 3 null values
                // and the steady recording as none.
                EXPECT_EQ(found, breaks * 3);  // three series
                continue;
            }
            Poco::AutoPtr<Poco::XML::Document> document;
            ASSERT_NO_THROW(document = parseSvg(chart));
            // Two lines for each of the three series make 6 polylines; the steady recording has 3.
            EXPECT_EQ(pointsPerPolyline(*document).size(), 3 * c.linesPerSeries);
        }
    }
}

// A size axis is drawn in the unit its values reach and says so: 25 million kB read as
// "23.8 GB" on a GB axis, not "25M" on a kB one.
TEST(tahost_files, PlotDrawsSizesInTheUnitTheyReach) {
    ScratchDir dir("tahost-files");
    const std::string path = dir.path() + "/memory.bin";
    // 25000000 kB divided by 1024 twice is about 23.8 GB, and 12000000 kB about 11.4 GB, so an
    // axis in GB reaches up to a round 25.
    writeRecording(path, {1000, 2000, 3000},
                   "cpu=5.0 mem_total_kb=25000000 mem_available_kb=12000000");
    const std::string svg = path + ".svg";
    ASSERT_EQ(TahostProcess::run({"plot", path, "-o", svg}).code, 0);
    Poco::AutoPtr<Poco::XML::Document> document;
    ASSERT_NO_THROW(document = parseSvg(svg));
    const std::string labels = "|" + texts(*document);
    EXPECT_THAT(labels, HasSubstr("|GB|"));
    EXPECT_THAT(labels, HasSubstr("|25|"));
    EXPECT_THAT(labels, Not(HasSubstr("|kB|")));
    // Rules out shortened numbers such as "25M" at the end of a label, which would mean that the
    // axis still counts in kB.
    EXPECT_THAT(labels, Not(HasSubstr("M|")));
}

// One call of the tool with its expected exit code and a piece of its message. The test searches
// stdout and stderr joined together, so it does not check which of the two carries the text.
struct UsageCase {
    std::vector<std::string> args;
    int code;
    std::string text;  // in stdout or stderr
};

// Options and their messages, as a user meets them on the command line.
TEST(tahost_files, CommandLineAnswers) {
    ScratchDir dir("tahost-files");
    const std::string file = dir.path() + "/rec.bin";
    writeRecording(file, {1, 2});
    // In these cases code 1 stands for a command line that is refused and 2 for a request that
    // fails on its data or its files. The send and monitor cases fail on their option values, so
    // the test starts no agent for them.
    const std::vector<UsageCase> cases{
        {{"--version"}, 0, "tahost Tavelmorian-v"},
        {{"plot", file, "-o", dir.path() + "/chart.png"}, 1, "written as .svg or .html"},
        {{"plot", file, "--series", "cpu,nope", "-o", dir.path() + "/chart.svg"},
         2,
         "no key 'nope' in the input (keys: cpu, mem_available_kb, mem_total_kb)"},
        {{"send", "--type", "nope", "--payload", "x"}, 1, "bad message type 'nope'"},
        {{"send", "--type", "7", "--hex", "zz"}, 1, "option --hex: bad hex"},
        {{"monitor", "--count", "0"}, 1, "'0' is not a whole number of at least 1 ("},
        {{"monitor", "--port", "0"}, 1, "'0' is not a whole number from 1 to 65535"},
        {{"monitor", "--duration", "0"}, 1, "'0' is not a number of at least 0.001 ("},
        {{"plot", file, "-o", dir.path() + "/kept.svg"},
         1,
         "kept.svg exists; --force overwrites it"},
        {{"plot", file, "-o", dir.path() + "/nodir/chart.svg"},
         2,
         "cannot write " + dir.path() + "/nodir/chart.svg: No such file or directory"},
    };
    // Has to exist before the loop runs, or the plot onto kept.svg would succeed instead of being
    // refused.
    std::ofstream(dir.path() + "/kept.svg") << "keep me";
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TahostProcess::Result result = TahostProcess::run(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_THAT(result.out + result.err, HasSubstr(c.text));
    }
    // A refused plot must leave nothing behind: no new file for the bad extension or the unknown
    // key, and the existing chart unchanged.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/chart.png"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/chart.svg"));
    EXPECT_EQ(ChildProcess::readFile(dir.path() + "/kept.svg"), "keep me");
    // The same call with "--force" succeeds and replaces the old text with a real chart.
    EXPECT_EQ(TahostProcess::run({"plot", file, "--force", "-o", dir.path() + "/kept.svg"}).code,
              0);
    EXPECT_THAT(ChildProcess::readFile(dir.path() + "/kept.svg"), HasSubstr("<svg"));
}

}  // namespace
