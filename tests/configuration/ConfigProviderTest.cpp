/*
 * Loads ConfigProvider from conf.xml texts and checks the values it ends up with, the line it
 * writes to standard output and the problems it lists. Mandatory keys are read in a fixed order
 * and the first fault ends the reading, so one table pairs edits of a complete document with the
 * settings expected from each. Optional keys are tried one at a time, since a bad one is reported
 * but does not stop the rest. Console text gathers in one buffer per test, so the loops that check
 * it empty it before each case.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ConfBuilder.h"
#include "ConfigProvider.h"
#include "ScratchDir.h"

using TargetAgent::Configuration::ConfigChannel;
using TargetAgent::Configuration::ConfigProvider;
using TargetAgent::Configuration::PluginConfigItem;
using TargetAgent::PluginManagement::ABSOLUTE_SYSTEM_TIME;
using TargetAgent::PluginManagement::ETimeRef;
using TargetAgent::PluginManagement::UP_TIME;
using TargetAgent::Testing::ConfBuilder;
using TargetAgent::Testing::ScratchDir;

namespace {

// Start of the line the provider writes for a fault. The exception's text follows directly, with
// no separator between them.
const char* const kExceptionPrefix = "initialize::48::Exception";

// Runs each case in a fresh working directory (the provider only looks there) and captures
// what the provider writes to standard output.
class ConfigProviderTest : public ::testing::Test {
protected:
    // The provider reads from the working directory, so the whole process moves into the scratch
    // directory. getcwd(nullptr, 0) allocates its result, which is why it is copied into a string
    // and then freed. From here on, everything sent to std::cout lands in mConsole.
    void SetUp() override {
        char* previous = getcwd(nullptr, 0);
        mPreviousDir = previous;
        std::free(previous);
        ASSERT_EQ(chdir(mDir.c_str()), 0);
        mPreviousCout = std::cout.rdbuf(mConsole.rdbuf());
    }

    void TearDown() override {
        // std::cout must get its own buffer back before mConsole is destroyed with the fixture, or
        // later output would go through a dangling pointer. The working directory is left before
        // mScratch is destroyed, too.
        std::cout.rdbuf(mPreviousCout);
        EXPECT_EQ(chdir(mPreviousDir.c_str()), 0);
    }

    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // provider reads it. An existing file is truncated, which lets the loops rewrite conf.xml for
    // each case.
    void writeFile(const std::string& relative, const std::string& content) {
        std::ofstream(mDir + "/" + relative) << content;
    }

    // A faulty file does not make initialize() throw in these tests; the fault shows only in the
    // console text and in the values that kept their defaults.
    ConfigProvider load() {
        ConfigProvider provider;
        provider.initialize();
        return provider;
    }

    std::string console() const { return mConsole.str(); }

    // Declared before mDir, because members are initialized in declaration order and mDir takes
    // its value from it. For the same reason it is destroyed after all the other members.
    const ScratchDir mScratch{"ta-config-test"};
    const std::string mDir = mScratch.path();
    std::string mPreviousDir;
    std::ostringstream mConsole;
    std::streambuf* mPreviousCout = nullptr;
};

// Changes only the first occurrence of `from`. A missing `from` fails the test and gives the text
// back unchanged, so a case cannot quietly run on an unedited document when the markup from
// ConfBuilder changes.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Lists inactive channels as well: File is switched off in fullDocument() and still appears here.
std::vector<std::string> channelNames(const ConfigProvider& provider) {
    std::vector<std::string> names;
    for (const ConfigChannel& channel : provider.mChannels) names.push_back(channel.mName);
    return names;
}

std::vector<std::string> pluginNames(const ConfigProvider& provider) {
    std::vector<std::string> names;
    for (const PluginConfigItem& plugin : provider.Plugins()) names.push_back(plugin.mName);
    return names;
}

// Every key carries a value different from the provider's default, so each case shows
// exactly which keys were read before reading stopped.
std::string fullDocument() {
    // The cases search this markup for literal pieces such as ">4321<" or "<fileSizeLimit>5<".
    // Whoever changes a value here has to change those pieces and the initial values in Expected
    // with it.
    return ConfBuilder(4321)
        .agentFreeSpaceFloor()
        .level("PRIO_DEBUG")
        .channels(true, false, true)
        .recorder(true, 5, true, "pre", "dir/")
        .timeReference("ABSOLUTE_SYSTEM_TIME")
        .plugin("alpha", "liba.so", {{"Rate", "10"}})
        .plugin("beta", "libb.so")
        .plugin("gamma", "libc.so")
        .xml();
}

// What a provider should hold after loading. The initial values are those of fullDocument(), so a
// case states only how its edit changes the outcome.
struct Expected {
    unsigned short port = 4321;
    std::vector<std::string> channels{"Console", "File", "Socket"};
    std::string level = "PRIO_DEBUG";
    bool recorderEnabled = true;
    int fileSizeLimit = 5;
    bool createOutputPath = true;
    std::string prefix = "pre";
    std::string targetDir = "dir/";
    ETimeRef timeReference = ABSOLUTE_SYSTEM_TIME;
    std::vector<std::string> plugins{"alpha", "beta", "gamma"};
    bool exceptionLine = false;

    // Reading stopped at the named key: it and everything after keep the defaults.
    Expected& stoppedAt(const std::string& key) {
        exceptionLine = true;
        // Plugins are read last, so a stop at an earlier key leaves none. Cases with a fault
        // inside the plugin list do not use this method; they set the plugins and the flag
        // themselves, because the plugins before the fault are kept.
        plugins.clear();
        const std::vector<std::string> order{
            "Network.Port",           "Logging.Channels",
            "Logging.LoggingLevel",   "Recorder.enabled",
            "Recorder.fileSizeLimit", "Recorder.doCreateOutputPath",
            "Recorder.filePrefix",    "Recorder.targetDirPath",
            "Units.TimeReference",    "Plugin"};
        bool reached = false;
        for (const std::string& step : order) {
            // Once the key is met the flag stays set, so the later steps are reset as well. For
            // "Recorder.filePrefix" this clears prefix and targetDir and sets timeReference to
            // UP_TIME, while port 4321 and fileSizeLimit 5 stay.
            reached = reached || step == key;
            if (!reached) continue;
            // The same default port that ConstructorSetsTheDefaults checks; the two must change
            // together.
            if (step == "Network.Port") port = 1234;
            if (step == "Logging.Channels") channels.clear();
            if (step == "Logging.LoggingLevel") level.clear();
            if (step == "Recorder.enabled") recorderEnabled = false;
            if (step == "Recorder.fileSizeLimit") fileSizeLimit = 0;
            if (step == "Recorder.doCreateOutputPath") createOutputPath = false;
            if (step == "Recorder.filePrefix") prefix.clear();
            if (step == "Recorder.targetDirPath") targetDir.clear();
            if (step == "Units.TimeReference") timeReference = UP_TIME;
        }
        // The reference may point at a temporary, as in Expected().stoppedAt(...). The lambdas in
        // the table return Expected by value, so the result is copied before that temporary ends.
        return *this;
    }
};

// One edit of the document and its outcome. The text is made by a function, not stored, so that
// replaced() reports a missing piece while the case runs and under the case's own name, not while
// the table is being built.
struct Case {
    std::string name;
    std::function<std::string()> document;  // empty text: no conf.xml at all
    std::function<Expected()> expected;
};

// Starts from a new complete document each time, so one case's edit never reaches another.
std::string withElement(const std::string& from, const std::string& to) {
    return replaced(fullDocument(), from, to);
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table{
        {"complete document", fullDocument, [] { return Expected(); }},
        {"no conf.xml", [] { return std::string(); },
         [] { return Expected().stoppedAt("Network.Port"); }},
        {"not well-formed", [] { return std::string("<TargetAgent><Network>"); },
         [] { return Expected().stoppedAt("Network.Port"); }},
        {"Network.Port missing",
         [] { return withElement("<Network><Port>4321</Port></Network>", ""); },
         [] { return Expected().stoppedAt("Network.Port"); }},
        {"Network.Port not an integer", [] { return withElement(">4321<", ">12ab<"); },
         [] { return Expected().stoppedAt("Network.Port"); }},
        {"Network.Port above 65535", [] { return withElement(">4321<", ">70000<"); },
         [] { return Expected().stoppedAt("Network.Port"); }},
        {"Network.Port negative", [] { return withElement(">4321<", ">-1<"); },
         [] { return Expected().stoppedAt("Network.Port"); }},
        {"Network.Port 65535", [] { return withElement(">4321<", ">65535<"); },
         [] {
             // Both ends of the range are valid ports for the reader: 65535 here and 0 in the next
             // case are taken as they are, with no console line.
             Expected e;
             e.port = 65535;
             return e;
         }},
        {"Network.Port 0", [] { return withElement(">4321<", ">0<"); },
         [] {
             Expected e;
             e.port = 0;
             return e;
         }},
        {"channel without ChannelActive",
         [] {
             return withElement("<File><ChannelActive>false</ChannelActive></File>",
                                "<File></File>");
         },
         [] {
             // Channels are stored one by one as they are read. Console comes before the faulty
             // File element and is therefore kept, so the list that stoppedAt() emptied is filled
             // again with that one name.
             Expected e = Expected().stoppedAt("Logging.Channels");
             e.channels = {"Console"};
             return e;
         }},
        {"ChannelActive not a boolean",
         [] {
             // The first match is the flag of Console, the first channel, so here the fault comes
             // before any channel is stored and the list stays empty.
             return withElement("<ChannelActive>true</ChannelActive>",
                                "<ChannelActive>maybe</ChannelActive>");
         },
         [] { return Expected().stoppedAt("Logging.Channels"); }},
        {"Logging.LoggingLevel missing",
         [] { return withElement("<LoggingLevel>PRIO_DEBUG</LoggingLevel>", ""); },
         [] { return Expected().stoppedAt("Logging.LoggingLevel"); }},
        {"Recorder.enabled not a boolean",
         [] { return withElement("<enabled>true</enabled>", "<enabled>maybe</enabled>"); },
         [] { return Expected().stoppedAt("Recorder.enabled"); }},
        {"Recorder.fileSizeLimit not an integer",
         [] { return withElement("<fileSizeLimit>5<", "<fileSizeLimit>five<"); },
         [] { return Expected().stoppedAt("Recorder.fileSizeLimit"); }},
        {"Recorder.fileSizeLimit negative",
         [] { return withElement("<fileSizeLimit>5<", "<fileSizeLimit>-1<"); },
         [] { return Expected().stoppedAt("Recorder.fileSizeLimit"); }},
        {"Recorder.fileSizeLimit beyond 1 TiB",
         [] { return withElement("<fileSizeLimit>5<", "<fileSizeLimit>1048577<"); },
         [] { return Expected().stoppedAt("Recorder.fileSizeLimit"); }},
        {"Recorder.fileSizeLimit of 1 TiB",
         [] { return withElement("<fileSizeLimit>5<", "<fileSizeLimit>1048576<"); },
         [] {
             Expected e;
             // The setting counts in MiB: 1048576 MiB is 1 TiB, the largest value accepted. The
             // case above, with 1048577, is one past it and is refused.
             e.fileSizeLimit = 1 << 20;
             return e;
         }},
        {"Recorder.fileSizeLimit of 4 GiB",
         [] { return withElement("<fileSizeLimit>5<", "<fileSizeLimit>4096<"); },
         [] {
             Expected e;
             // 4096 MiB is 2^32 bytes, one more than an unsigned 32-bit number can hold. The
             // provider has to accept it and keep the plain 4096.
             e.fileSizeLimit = 4096;
             return e;
         }},
        {"Recorder.doCreateOutputPath missing",
         [] { return withElement("<doCreateOutputPath>true</doCreateOutputPath>", ""); },
         [] { return Expected().stoppedAt("Recorder.doCreateOutputPath"); }},
        {"Recorder.targetDirPath missing",
         [] { return withElement("<targetDirPath>dir/</targetDirPath>", ""); },
         [] { return Expected().stoppedAt("Recorder.targetDirPath"); }},
        {"Units.TimeReference missing",
         [] {
             return withElement(
                 "<Units><TimeReference>ABSOLUTE_SYSTEM_TIME</TimeReference></Units>", "");
         },
         [] { return Expected().stoppedAt("Units.TimeReference"); }},
        {"TimeReference in lower case",
         [] { return withElement(">ABSOLUTE_SYSTEM_TIME<", ">absolute_system_time<"); },
         [] {
             // The names are matched with their case. A text that is not recognised gives UP_TIME
             // without a console line, and the reading goes on, so all three plugins are still
             // expected. Only a missing element counts as a fault.
             Expected e;
             e.timeReference = UP_TIME;
             return e;
         }},
        {"TimeReference unknown",
         [] { return withElement(">ABSOLUTE_SYSTEM_TIME<", ">BOOT_TIME<"); },
         [] {
             Expected e;
             e.timeReference = UP_TIME;
             return e;
         }},
        {"TimeReference UP_TIME", [] { return withElement(">ABSOLUTE_SYSTEM_TIME<", ">UP_TIME<"); },
         [] {
             Expected e;
             e.timeReference = UP_TIME;
             return e;
         }},
        {"no Plugin element",
         [] {
             // Cuts from the start of "<Plugin>" to the end of "</Plugin>", which is 9 characters
             // long. That single element holds alpha, beta and gamma, so nothing is left of the
             // plugins.
             std::string xml = fullDocument();
             return xml.erase(xml.find("<Plugin>"),
                              xml.find("</Plugin>") + 9 - xml.find("<Plugin>"));
         },
         [] {
             Expected e;
             // Having no plugins at all is allowed, so no console line is expected.
             e.plugins.clear();
             return e;
         }},
        {"plugin without Path", [] { return withElement("<Path attr=\"libb.so\"/>", ""); },
         [] {
             Expected e;
             // The fault is in beta, the second plugin. Alpha, already stored, is kept; beta is
             // dropped whole, and gamma is never reached.
             e.plugins = {"alpha"};
             e.exceptionLine = true;
             return e;
         }},
        {"plugin child without attr",
         [] { return withElement("<Path attr=\"libb.so\"/>", "<Path attr=\"libb.so\"/><Mode/>"); },
         [] {
             // Beta has a valid Path this time, yet it is dropped as well: one child without attr
             // is enough to refuse the plugin.
             Expected e;
             e.plugins = {"alpha"};
             e.exceptionLine = true;
             return e;
         }},
    };
    return table;
}

TEST_F(ConfigProviderTest, ReadsKeysInOrderAndStopsAtTheFirstFault) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        mConsole.str("");
        const std::string document = c.document();
        // Removes the file of the previous case, which the "no conf.xml" case would otherwise
        // load.
        std::remove("conf.xml");
        if (!document.empty()) writeFile("conf.xml", document);

        const ConfigProvider provider = load();
        const Expected expected = c.expected();

        EXPECT_EQ(provider.TCPPort(), expected.port);
        EXPECT_EQ(channelNames(provider), expected.channels);
        EXPECT_EQ(provider.mLoggingLevel, expected.level);
        EXPECT_EQ(provider.isRecorderOn(), expected.recorderEnabled);
        EXPECT_EQ(provider.mFileSizeLimit, expected.fileSizeLimit);
        EXPECT_EQ(provider.mDoCreateOutputPath, expected.createOutputPath);
        EXPECT_EQ(provider.getRecorderFilePrefix(), expected.prefix);
        EXPECT_EQ(provider.getTargetDirPath(), expected.targetDir);
        EXPECT_EQ(provider.mTimeReference, expected.timeReference);
        EXPECT_EQ(pluginNames(provider), expected.plugins);
        if (expected.exceptionLine) {
            // Exactly one line: the handler prefix, then the exception's display text.
            const std::string text = console();
            // With start position 0, rfind can match only at the beginning, so this tests that the
            // text starts with the prefix.
            EXPECT_EQ(text.rfind(kExceptionPrefix, 0), 0u) << text;
            // The 1 stands for the line end, so at least one character of exception text must
            // follow the prefix.
            EXPECT_GT(text.size(), std::string(kExceptionPrefix).size() + 1) << text;
            // The first line end must also be the last character, which means exactly one line. On
            // an empty text both sides would be npos and match; the checks above rule that case
            // out.
            EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        } else {
            EXPECT_EQ(console(), "");
        }
    }
}

// 70000 is a sound integer but does not fit the port's type: cut to 16 bits it would become 4464.
// The test pins the whole line, with the key, the range and the refused value.
TEST_F(ConfigProviderTest, PortOutOfRangeIsReportedLikeAnUnparsableValue) {
    writeFile("conf.xml", replaced(fullDocument(), ">4321<", ">70000<"));
    const ConfigProvider provider = load();
    EXPECT_EQ(provider.TCPPort(), 1234);
    EXPECT_EQ(console(), std::string(kExceptionPrefix) +
                             "Out of range: Network.Port is not within 0..65535: 70000\n");
}

TEST_F(ConfigProviderTest, ConstructorSetsTheDefaults) {
    // initialize() is not called, so no file is looked for and nothing can be reported.
    const ConfigProvider provider;
    EXPECT_EQ(provider.TCPPort(), 1234);
    EXPECT_TRUE(provider.mChannels.empty());
    EXPECT_TRUE(provider.Plugins().empty());
    EXPECT_FALSE(provider.isRecorderOn());
    EXPECT_EQ(provider.mConfigFileName, "conf.xml");
    EXPECT_EQ(provider.mTimeReference, UP_TIME);
    EXPECT_EQ(console(), "");
}

TEST_F(ConfigProviderTest, LooksOnlyInTheWorkingDirectory) {
    ASSERT_TRUE(std::filesystem::create_directory(mDir + "/elsewhere"));
    // A complete file one directory below must not be found: the port stays at its default, and
    // the fault is reported as if there were no file.
    writeFile("elsewhere/conf.xml", fullDocument());
    const ConfigProvider provider = load();
    EXPECT_EQ(provider.TCPPort(), 1234);
    EXPECT_EQ(console().rfind(kExceptionPrefix, 0), 0u);
    // When the file is not there, the result is the working directory alone, without a file name.
    // Once it exists, the name is appended, as checked below.
    EXPECT_EQ(ConfigProvider().findConfigurationFile("conf.xml").toString(), Poco::Path::current());

    writeFile("conf.xml", fullDocument());
    EXPECT_EQ(ConfigProvider().findConfigurationFile("conf.xml").toString(),
              Poco::Path::current() + "conf.xml");
}

TEST_F(ConfigProviderTest, ChannelsKeepDocumentOrderAndTheirFlags) {
    writeFile("conf.xml",
              replaced(fullDocument(), "<Console><ChannelActive>true</ChannelActive></Console>",
                       "<Zeta><ChannelActive>true</ChannelActive></Zeta>"
                       "<Console><ChannelActive>false</ChannelActive></Console>"
                       "<Console><ChannelActive>true</ChannelActive></Console>"));
    const ConfigProvider provider = load();
    // Three elements take the place of Console and, with File and Socket, make five. A repeated
    // name gets an entry of its own and does not overwrite the earlier one, so Console appears
    // twice with different flags.
    ASSERT_EQ(provider.mChannels.size(), 5u);
    auto channel = provider.mChannels.begin();
    EXPECT_EQ(channel->mName, "Zeta");
    EXPECT_TRUE(channel->mActive);
    ++channel;
    EXPECT_EQ(channel->mName, "Console");
    EXPECT_FALSE(channel->mActive);
    ++channel;
    EXPECT_TRUE(channel->mActive);  // the repeated Console element
    ++channel;
    EXPECT_EQ(channel->mName, "File");
    EXPECT_FALSE(channel->mActive);
    ++channel;
    EXPECT_EQ(channel->mName, "Socket");
    EXPECT_TRUE(channel->mActive);
    EXPECT_EQ(console(), "");
}

TEST_F(ConfigProviderTest, PluginsKeepDocumentOrderAndEveryPropertyIncludingPath) {
    writeFile("conf.xml",
              ConfBuilder(4321)
                  .plugin("zulu", "/opt/lib/libzulu.so", {{"SampleRate", "100"}, {"Mode", "fast"}})
                  .plugin("alpha", "libalpha.so")
                  .xml());
    const ConfigProvider provider = load();
    // Sorted by name, alpha would come first; zulu in front shows that the order of the document
    // is kept.
    ASSERT_EQ(pluginNames(provider), (std::vector<std::string>{"zulu", "alpha"}));

    const PluginConfigItem& zulu = provider.Plugins().front();
    EXPECT_EQ(zulu.mLibraryPath, "/opt/lib/libzulu.so");
    // Path appears twice on purpose: as mLibraryPath and among the properties. The properties are
    // a map sorted by key, so their order in the document, SampleRate before Mode, is not kept.
    const std::map<std::string, std::string> zuluProperties{
        {"Mode", "fast"}, {"Path", "/opt/lib/libzulu.so"}, {"SampleRate", "100"}};
    EXPECT_EQ(zulu.mProperties, zuluProperties);

    const PluginConfigItem& alpha = provider.Plugins().back();
    EXPECT_EQ(alpha.mLibraryPath, "libalpha.so");
    EXPECT_EQ(alpha.mProperties, (std::map<std::string, std::string>{{"Path", "libalpha.so"}}));
    EXPECT_EQ(console(), "");
}

}  // namespace

namespace {

// One optional key: the text given and what the setting reads afterwards. An empty `expected`
// marks a value that must be reported and leave the default.
struct OptionalCase {
    // Section and element joined by a dot, the same form in which reportLines() names the setting.
    std::string key;
    std::string text;
    // The text as the provider reports it, which can differ from what was given: "644" comes back
    // as "0644".
    std::string expected;
};

// Takes the value from the provider's own report. A key that is not listed gives a text that no
// case expects, so a misspelt key in a case with a good value fails visibly.
std::string settingValue(const ConfigProvider& provider, const std::string& key) {
    for (const auto& line : provider.settings().reportLines())
        if (line.first == key) return line.second;
    return "<unknown key>";
}

TEST_F(ConfigProviderTest, OptionalSettingsReadOnTheirOwnAndKeepTheirDefaultWhenWrong) {
    // Limits are tried from both sides where they matter: MaxPayloadSize refuses 0 and takes 1,
    // HandshakeTimeout takes 30 and refuses 0 and 601. The number with 23 digits is too big for a
    // 64-bit integer and must be refused, not wrapped. Blanks around a value are dropped, so " 16
    // " reads as "16". fileMode is octal, so 0648 fails on its last digit.
    const std::vector<OptionalCase> cases{
        {"Network.SendQueueLimit", "8", "8"},
        {"Network.SendQueueLimit", "0", "0"},
        {"Network.SendQueueLimit", " 16 ", "16"},
        {"Network.SendQueueLimit", "-1", ""},
        {"Network.SendQueueLimit", "1.5", ""},
        {"Network.SendQueueLimit", "lots", ""},
        {"Network.SendQueueLimit", "1048577", ""},
        {"Network.SendQueueLimit", "99999999999999999999999", ""},
        {"Network.MaxPayloadSize", "0", ""},
        {"Network.MaxPayloadSize", "1", "1"},
        {"Network.DeadHostTimeout", "0", "0"},
        {"Network.BindAddress", "127.0.0.1", "127.0.0.1"},
        {"Network.SocketUnsentLimit", "0", "0"},
        {"Network.SocketUnsentLimit", "64", "64"},
        {"Network.SocketUnsentLimit", "-64", ""},
        {"Network.MaxHosts", "9", "9"},
        {"Network.MaxHosts", "0", ""},
        {"Network.MaxHosts", "65", ""},
        {"Network.ObserverQueueLimit", "1", "1"},
        {"Network.ObserverQueueLimit", "0", ""},
        {"Network.ObserverMessagesToPlugins", "off", "off"},
        {"Network.ObserverMessagesToPlugins", "watch", ""},
        {"Recorder.bufferDirPath", "backlog/", "backlog/"},
        {"Recorder.bufferSizeLimit", "100", "100"},
        {"Recorder.totalSizeLimit", "x", ""},
        {"Recorder.fileMode", "0600", "0600"},
        {"Recorder.fileMode", "644", "0644"},
        {"Recorder.fileMode", "0666", ""},
        {"Recorder.fileMode", "0400", ""},
        {"Recorder.fileMode", "0648", ""},
        {"Recorder.fileMode", "rw-r-----", ""},
        {"Recorder.keepFreePercent", "0", "0"},
        {"Recorder.keepFreePercent", "15", "15"},
        {"Recorder.keepFreePercent", "100", ""},
        {"Logging.FileArchives", "5", "5"},
        {"CommandAndControl.IdleTimeout", "10", "10"},
        {"CommandAndControl.MaxClients", "0", ""},
        {"CommandAndControl.BindAddress", "::1", "::1"},
        {"Plugins.StopTimeout", "0", "0"},
        {"Plugins.StopTimeout", "3", "3"},
        {"Plugins.StopTimeout", "-1", ""},
        {"Monitoring.HttpPort", "9100", "9100"},
        {"Monitoring.HttpPort", "65536", ""},
        {"Monitoring.BindAddress", "0.0.0.0", "0.0.0.0"},
        {"Tls.CertificateFile", " tls/agent.pem ", "tls/agent.pem"},
        {"Tls.AllowedSubjects", "CN=host-1,O=Lab; host-2", "CN=host-1,O=Lab; host-2"},
        {"Tls.HostPort", "maybe", ""},
        {"Tls.HandshakeTimeout", "30", "30"},
        {"Tls.HandshakeTimeout", "0", ""},
        {"Tls.HandshakeTimeout", "601", ""},
    };
    // Never initialized, so it holds the pure defaults. Refused values are compared with it, which
    // keeps the default numbers out of the table.
    const ConfigProvider defaults;
    for (const OptionalCase& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.text);
        mConsole.str("");
        // A later good key shows that the reading went on after a bad one (a key given twice
        // would be a problem of its own).
        ConfBuilder conf(4321);
        conf.setting(c.key, c.text);
        if (c.key != "Monitoring.BindAddress") conf.setting("Monitoring.BindAddress", "10.0.0.1");
        writeFile("conf.xml", conf.plugin("alpha", "liba.so").xml());
        const ConfigProvider provider = load();
        // Unlike a faulty mandatory key, a bad optional value stops nothing: the port and the
        // plugin, which is read last, must both be there.
        EXPECT_EQ(provider.TCPPort(), 4321);
        EXPECT_EQ(pluginNames(provider), std::vector<std::string>{"alpha"});
        if (c.key != "Monitoring.BindAddress") {
            EXPECT_EQ(settingValue(provider, "Monitoring.BindAddress"), "10.0.0.1");
        }
        if (c.expected.empty()) {
            EXPECT_EQ(settingValue(provider, c.key), settingValue(defaults, c.key));
            const std::string text = console();
            EXPECT_EQ(text.rfind(kExceptionPrefix, 0), 0u) << text;
            // The line has to name the key, so that a user can find the wrong value.
            EXPECT_NE(text.find(c.key), std::string::npos) << text;
            EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        } else {
            EXPECT_EQ(settingValue(provider, c.key), c.expected);
            EXPECT_EQ(console(), "");
        }
        // findProblems() gives the same verdict as a list: one entry, under the key's name, for a
        // refused value and none for an accepted one.
        const std::vector<TargetAgent::Configuration::ConfigProblem> problems =
            provider.findProblems();
        EXPECT_EQ(problems.size(), c.expected.empty() ? 1u : 0u);
        if (!problems.empty()) {
            EXPECT_EQ(problems.front().key, c.key);
        }
    }
}

// Without any of them every optional setting has its default, and nothing is reported.
TEST_F(ConfigProviderTest, OptionalSettingsMayAllBeLeftOut) {
    writeFile("conf.xml", fullDocument());
    const ConfigProvider provider = load();
    const ConfigProvider defaults;
    // Compares every reported setting at once, so a new optional setting is covered without a
    // change here.
    EXPECT_EQ(provider.settings().reportLines(), defaults.settings().reportLines());
    EXPECT_EQ(settingValue(provider, "Network.SendQueueLimit"), "64");
    // The setting counts in MiB, and this getter converts it: 64 << 20 is 67108864 bytes.
    EXPECT_EQ(provider.settings().sendQueueLimitBytes(), 64u << 20);
    EXPECT_EQ(console(), "");
    EXPECT_TRUE(provider.findProblems().empty());
}

// Elements nobody reads are found against what the reader itself asked for; what is free by
// design is not: the document element's name, a plugin's own elements, channel names,
// attributes, empty sections.
TEST_F(ConfigProviderTest, UnusedElementsAreThoseTheReaderDoesNotAskFor) {
    const std::string good = ConfBuilder(4321)
                                 .setting("Network.SendQueueLimit", "8")
                                 .plugin("alpha", "liba.so", {{"Anything", "1"}})
                                 .xml();
    // The edits are nested calls of replaced(), the innermost first. Renaming an element takes two
    // of them, one for each tag, or the XML would no longer be well-formed. Only the misspelt
    // name, which is close to a known key, is expected to carry a suggestion; the other stray
    // elements get the plain text.
    const struct {
        const char* name;
        std::string xml;
        // An empty list means that nothing may be reported for this document.
        std::vector<std::string> unused;  // "key: text"
    } cases[] = {
        {"sound", good, {}},
        {"free parts",
         replaced(replaced(replaced(good, "<Network>", "<Network mode=\"x\">"), "<Units>",
                           "<Monitoring/><Units>"),
                  "</Channels>", "<Syslog><ChannelActive>true</ChannelActive></Syslog></Channels>"),
         {}},
        {"a plugin's own nested elements",
         replaced(good, "<Anything attr=\"1\"/>", "<Anything attr=\"1\"><deep/></Anything>"),
         {}},
        {"a typo",
         replaced(replaced(good, "<SendQueueLimit>", "<SendQueueLimt>"), "</SendQueueLimit>",
                  "</SendQueueLimt>"),
         {"Network.SendQueueLimt: not a setting of the agent (did you mean "
          "Network.SendQueueLimit?)"}},
        {"elements inside a setting and beside a channel flag",
         replaced(replaced(good, "<Port>4321</Port>", "<Port>4321<x/></Port>"),
                  "<ChannelActive>true</ChannelActive></File>",
                  "<ChannelActive>true</ChannelActive><Level>x</Level></File>"),
         {"Network.Port.x: not a setting of the agent",
          "Logging.Channels.File.Level: not a setting of the agent"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("conf.xml", c.xml);
        std::vector<std::string> found;
        for (const auto& problem : load().findUnusedElements())
            found.push_back(problem.key + ": " + problem.text);
        // Whole lists are compared, so an extra finding or a different order fails too:
        // Network.Port.x has to come before the element under Logging.
        EXPECT_EQ(found, c.unused);
    }
}

}  // namespace
