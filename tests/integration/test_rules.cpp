// CON= and SSL= rules through the built module: the whole life of an
// instance and the fields the agent reads back after each call.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent.h"
#include "module_fixture.h"
#include "sandbox.h"

using namespace tsrn_sim;

namespace {

class RulesTest : public ModuleTest {
protected:
    void SetUp() override {
        ClearVarMqm();
        WriteQM1();
        StartChannel("APP1.SVRCONN", "app01");
    }
    // The value a call changed a field to, or "" when it left the field.
    static std::string ChangedTo(const CallOutcome &c, const std::string &field) {
        for (const FieldChange &f : c.changes)
            if (f.field == field) return f.after;
        return "";
    }
};

TEST_F(RulesTest, ConRuleMcaUserReachesTheAgentAtSecParms) {
    Ini("CON=10.1.*;APP*;MCA=APP1;\nCON=*;*;BLOCK;\nUseridUpperLowerCase=*;\n");
    // The client sends security parameters, so the agent makes the call.
    ch.hasClient = true;
    ch.clientUser = "app01";
    ch.clientPassword = "secret";
    std::unique_ptr<Instance> in = NewInstance();
    EXPECT_EQ(in->Call(MQXR_INIT).response, MQXCC_OK);
    CallOutcome sec = in->Call(MQXR_INIT_SEC);
    EXPECT_EQ(sec.response, MQXCC_OK);
    EXPECT_EQ(ChangedTo(sec, "MCAUserIdentifier"), "APP1\\0\\0\\0\\0\\0\\0\\0\\0");
    CallOutcome parms = in->Call(MQXR_SEC_PARMS);
    EXPECT_EQ(parms.response, MQXCC_OK);
    // What the agent reads back: the short ids give way to the long ones.
    const MQCD &d = in->cd();
    EXPECT_EQ(std::string(d.MCAUserIdentifier, 12), std::string("NoBody\0     ", 12));
    EXPECT_EQ(std::string(d.RemoteUserIdentifier, 12), std::string(" \0          ", 12));
    EXPECT_EQ(d.LongMCAUserIdLength, 4);
    EXPECT_EQ(d.LongRemoteUserIdLength, 4);
    EXPECT_EQ(std::string(static_cast<const char *>(d.LongMCAUserIdPtr), 4), "APP1");
    EXPECT_EQ(std::string(static_cast<const char *>(d.LongRemoteUserIdPtr), 4), "APP1");
    EXPECT_EQ(in->EffectiveUser(), "APP1");
    EXPECT_TRUE(parms.otherChanges.empty());
    EXPECT_EQ(in->Call(MQXR_TERM).response, MQXCC_OK);
    EXPECT_TRUE(Logged("  CON Set MCA userid to [APP1] from [APP01]"));
    EXPECT_TRUE(Logged("Connection accepted, Channel [APP1.SVRCONN] ConName [10.1.2.3]"));
}

TEST_F(RulesTest, ConRuleBlocksOneUserFromOneSubnet) {
    Ini("CON=10.1.*;mallory;BLOCK;\nCON=*;*;\n");
    ch.remoteUser = "mallory";
    SessionOptions s;
    s.channel = ch;
    EXPECT_FALSE(RunSession(*module_, s).accepted);
    EXPECT_TRUE(Logged("Connection refused, CON was requested blocked"));
    EXPECT_TRUE(Logged("Connection refused, Channel [APP1.SVRCONN] ConName [10.1.2.3] User [mallory] was not accepted "
                       "in CON="));

    watch.Restart();
    s.channel.conname = "10.2.0.9";
    SessionResult other = RunSession(*module_, s);
    EXPECT_TRUE(other.accepted);
    EXPECT_EQ(other.instances[0].user, "mallory");
}

TEST_F(RulesTest, ConRuleWithAnIPv6PatternIsAnAddressNotAHostName) {
    // A pattern that begins with a letter but holds a ':' is never looked
    // up: it fits the IPv6 connection names it spells, as in Patterns=.
    Ini("CON=fe80::*;mqm;BLOCK;\nCON=FE80:*;*;MCA=V6USER;\nCON=*;*;MCA=OTHER;\n");
    ch.conname = "fe80::1";
    ch.remoteUser = "mqm";
    SessionOptions s;
    s.channel = ch;
    EXPECT_FALSE(RunSession(*module_, s).accepted);
    EXPECT_TRUE(Logged("Connection refused, CON was requested blocked"));
    EXPECT_FALSE(Logged("GetHostIP()"));

    watch.Restart();
    s.channel.conname = "FE80::2";
    s.channel.remoteUser = "app01";
    SessionResult r = RunSession(*module_, s);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.instances[0].user, "V6USER");
    EXPECT_FALSE(Logged("GetHostIP()"));
}

TEST_F(RulesTest, HostNamesMatchIPv6ConnectionsByEveryIPv6AddressOfTheName) {
    // Names of the tests' own hosts file: peer has an IPv4 address only,
    // v6only an IPv6 one only, dual one of each, two6 two IPv6 ones. The
    // agent may write an IPv6 address in any of its forms.
    const struct {
        const char *ini;
        const char *conname;
        const char *user;  // the MCA user when accepted, nullptr when refused
        const char *line;  // a line of the log, or nullptr
    } cases[] = {
        {"Patterns=two6.tsrn.test;\n", "2001:db8::a(1414)", "app01",
         "GetHostIP(): Entered with [two6.tsrn.test] IPv6 Address was found [2001:db8::a,2001:db8:0:1::b]"},
        {"Patterns=two6.tsrn.test;\n", "2001:DB8:0:1:0:0:0:B(1414)", "app01",
         "  Pattern [2001:db8:0:1::b], ConName [2001:DB8:0:1:0:0:0:B] passed test.."},
        {"Patterns=two6.tsrn.test;\n", "2001:db8::b(1414)", nullptr,
         "  Connection refused for pattern [two6.tsrn.test;] ChannelName=[APP1.SVRCONN] user=[app01] "
         "ConnName=[2001:db8::b]"},
        {"Patterns=v6only.tsrn.test;\n", "fe80::1(1414)", "app01", nullptr},
        {"Patterns=v6only.tsrn.test;\n", "10.1.2.3(1414)", nullptr,
         "GetHostIP(): Unknown host/IP for: [v6only.tsrn.test] status"},
        {"Patterns=peer.tsrn.test;\n", "10.1.2.3(1414)", "app01", "IP Address was found [10.1.2.3]"},
        {"Patterns=peer.tsrn.test;\n", "fe80::1(1414)", nullptr,
         "GetHostIP(): Unknown host/IP for: [peer.tsrn.test] IPv6 status"},
        {"Patterns=dual.tsrn.test;\n", "10.5.6.7(1414)", "app01", nullptr},
        {"Patterns=dual.tsrn.test;\n", "2001:0db8::0007(1414)", "app01", nullptr},
        {"Patterns=dual.tsrn.test;\n", "10.5.6.8(1414)", nullptr, nullptr},
        // A zone is no part of the address: the name does not stand for it.
        {"Patterns=v6only.tsrn.test;\n", "fe80::1%eth0(1414)", nullptr, nullptr},
        // The same for CON= rules: the first whose name stands for the
        // connection decides.
        {"Patterns=*;\nCON=two6.tsrn.test;*;MCA=TWO6;\nCON=dual.tsrn.test;*;MCA=DUAL;\nCON=*;*;BLOCK;\n", "2001:db8:0:1::b",
         "TWO6", "  CON Pattern matched [2001:db8:0:1::b] CON name [2001:db8:0:1::b]"},
        {"Patterns=*;\nCON=two6.tsrn.test;*;MCA=TWO6;\nCON=dual.tsrn.test;*;MCA=DUAL;\nCON=*;*;BLOCK;\n", "2001:DB8::7",
         "DUAL", "  CON Pattern matched [2001:db8::7] CON name [2001:DB8::7]"},
        {"Patterns=*;\nCON=two6.tsrn.test;*;MCA=TWO6;\nCON=dual.tsrn.test;*;MCA=DUAL;\nCON=*;*;BLOCK;\n", "10.5.6.7", "DUAL",
         "  CON Pattern matched [10.5.6.7] CON name [10.5.6.7]"},
        {"Patterns=*;\nCON=two6.tsrn.test;*;MCA=TWO6;\nCON=dual.tsrn.test;*;MCA=DUAL;\nCON=*;*;BLOCK;\n", "2001:db8::8", nullptr,
         "Connection refused, CON was requested blocked"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.ini) + c.conname);
        SetUp();
        Ini(c.ini);
        SessionOptions s;
        s.channel = ch;
        s.channel.scydata = "-d";  // no pattern of its own; trace level 2
        s.channel.conname = c.conname;
        SessionResult r = RunSession(*module_, s);
        EXPECT_EQ(r.accepted, c.user != nullptr);
        if (c.user && r.accepted) {
            EXPECT_EQ(r.instances[0].user, c.user);
        }
        if (c.line) {
            EXPECT_TRUE(Logged(c.line));
        }
    }
}

TEST_F(RulesTest, SslRuleMapsTheCertificateToAnMcaUser) {
    Ini("SSL=CN=pay-app-*,O=ACME*;MCA=CN(1,8);\nSSL=CN=*;BLOCK;\n");
    ch.hasSslPeer = true;
    ch.sslPeer = "CN=pay-app-0042,OU=Payments,O=ACME Corp,L=Copenhagen,ST=Sjaelland,C=DK";
    ch.hasSslIssuer = true;
    ch.sslIssuer = "CN=ACME Test CA,O=ACME,C=DK";
    SessionOptions s;
    s.channel = ch;
    SessionResult r = RunSession(*module_, s);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.instances[0].user, "pay-app-");
    EXPECT_TRUE(Logged("SSL Set MCA userid to: [pay-app-]"));

    // A certificate no rule maps is refused, showing the DN from its CN on.
    watch.Restart();
    s.channel.sslPeer = "SERIALNUMBER=9,CN=other,O=ACME Corp,C=DK";
    EXPECT_FALSE(RunSession(*module_, s).accepted);
    EXPECT_TRUE(Logged("Connection refused, CN requested blocked"));
    EXPECT_TRUE(Logged("Connection refused, Channel [APP1.SVRCONN] ConName [10.1.2.3] User [app01] SSLPeer "
                       "[CN=other,O=ACME Corp,C=DK,] requested by CheckSSLList()"));
}

TEST_F(RulesTest, SslRuleOverridesTheMcaUserOfAConRule) {
    Ini("CON=*;*;MCA=FROMCON;\nSSL=CN=*;MCA=FROMSSL;\n");
    ch.hasSslPeer = true;
    ch.sslPeer = "CN=client,O=ACME";
    SessionOptions s;
    s.channel = ch;
    SessionResult r = RunSession(*module_, s);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.instances[0].user, "FROMSSL");
}

TEST_F(RulesTest, RuleOverItsLimitRefusesTheConnection) {
    Ini("CON=*;*;MCA=" + std::string(33, 'U') + ";\n");
    SessionOptions s;
    s.channel = ch;
    EXPECT_FALSE(RunSession(*module_, s).accepted);
    EXPECT_TRUE(Logged("Connection refused, CON MCA= user id too long, max [32] was [33]"));
}

}  // namespace
