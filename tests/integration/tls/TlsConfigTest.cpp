// What --check-config says of the TLS files, and an agent whose TLS files cannot be used.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <string>

#include "TcpConnection.h"
#include "TlsAgentFixture.h"

namespace TargetAgent {
namespace Testing {
namespace {

using ::testing::HasSubstr;

// Runs the agent once per row with --check-config and compares its exit code and report. Each
// faulty row breaks one thing only, because the report must count exactly 1 problem.
TEST_F(TlsAgentTest, CheckConfigNamesEachProblemOfTheTlsFiles) {
    // Prepares the "key readable by others" row, whose expected message quotes this mode. No other
    // row uses the host-2 key.
    ASSERT_EQ(::chmod(key("host-2").c_str(), 0644), 0);
    const struct {
        const char* name;
        std::string certificate, privateKey, clientCa;
        std::string problem;  // empty: sound
    } cases[] = {
        {"sound", pem("agent"), key("agent"), pem("ca"), ""},
        {"missing certificate file", mAgent.path("pki/none.pem"), key("agent"), "",
         "problem: Tls.CertificateFile: cannot read " + mAgent.path("pki/none.pem") +
             ": No such file or directory"},
        {"key of another certificate", pem("agent"), key("host"), "",
         "problem: Tls.PrivateKeyFile: the private key in " + key("host") +
             " does not belong to the certificate in " + pem("agent")},
        {"expired certificate", pem("expired"), key("expired"), "",
         "problem: Tls.CertificateFile: the certificate in " + pem("expired") + " has expired"},
        {"key readable by others", pem("host-2"), key("host-2"), "",
         "problem: Tls.PrivateKeyFile: the private key file " + key("host-2") +
             " is open to others (mode 0644; chmod 600 it)"},
        {"client CA file missing", pem("agent"), key("agent"), mAgent.path("pki/none.pem"),
         "problem: Tls.ClientCaFile: cannot read"},
        {"no certificate at all", "", key("agent"), "",
         "problem: Tls.CertificateFile: not set, so TLS is off although other Tls keys are set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new builder for each row, so that no setting of the row before remains.
        ConfBuilder conf(21903);
        // An empty path leaves the setting out altogether. The last row depends on this: it has a
        // key but no certificate setting, which is reported as "not set".
        if (!c.certificate.empty()) conf.setting("Tls.CertificateFile", c.certificate);
        conf.setting("Tls.PrivateKeyFile", c.privateKey);
        if (!c.clientCa.empty()) conf.setting("Tls.ClientCaFile", c.clientCa);
        mAgent.writeConf(conf.xml());
        ASSERT_TRUE(mAgent.start({"--check-config"}));
        // The output is read after the process has ended, so the report is complete.
        const int exitCode = mAgent.waitExit();
        const std::string out = mAgent.stdoutText();
        if (c.problem.empty()) {
            EXPECT_EQ(exitCode, 0) << out;
            EXPECT_THAT(out, HasSubstr("Tls.HostPort on\n"));
            EXPECT_THAT(out, HasSubstr("is sound\n"));
        } else {
            EXPECT_NE(exitCode, 0);
            EXPECT_THAT(out, HasSubstr(c.problem));
            EXPECT_THAT(out, HasSubstr("has 1 problem\n"));
        }
    }
}

// A certificate with a foreign key must not make the agent fall back to plain text: it keeps
// running, but its TLS ports refuse connections.
TEST_F(TlsAgentTest, UnusableTlsFilesKeepTheirPortsClosedInsteadOfServingPlainText) {
    ConfBuilder conf(21904);
    conf.setting("Tls.CertificateFile", pem("agent"))
        .setting("Tls.PrivateKeyFile", key("host"));  // not the agent certificate's key
    mAgent.writeConf(conf.xml());
    ASSERT_TRUE(mAgent.start());
    ASSERT_TRUE(mAgent.waitForLog("TLS cannot be set up: cannot load the private key " +
                                  key("host") +
                                  ": key values mismatch; the ports that use it "
                                  "stay closed"));
    // By now the agent has reached its main loop, so a refused connection below is not just a sign
    // that it is still starting.
    ASSERT_TRUE(mAgent.waitForLog("Target Agent Main Loop"));
    EXPECT_TRUE(TcpConnection::refused("127.0.0.1", 21904));
    // No setting here names port 1235, yet it has to stay closed as well as the host port.
    EXPECT_TRUE(TcpConnection::refused("127.0.0.1", 1235));
    // The TLS failure does not end the agent, which still stops on request with code 0.
    EXPECT_EQ(mAgent.stop(), 0);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
