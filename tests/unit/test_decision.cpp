// What tsrn-sim tells of a decision, read from the module's lines alone:
// the filter that refused with its own line, the deciding rules of a
// traced run, the trace flag of a replay and where a rule stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decision.h"

using namespace tsrn_sim;

namespace {

TEST(Decision, FilterThatRefusedAndItsOwnLine) {
    const std::string chain = "Connection refused, Channel [CH] ConName [10.1.2.3] User [bob]";
    struct Case {
        std::vector<std::string> texts;
        const char *filter;  // the start of the filter's name
        std::string line;
    } cases[] = {
        {{"PartnerName check failed [QMX] list [QMA]", chain + " PartnerName [QMX] requested by CheckPartnerName()"},
         "CheckPartnerName", "PartnerName check failed [QMX] list [QMA]"},
        {{"Connection refused, CON was requested blocked", chain + " was not accepted in CON="}, "CheckCONList",
         "Connection refused, CON was requested blocked"},
        {{chain + " was not accepted in CON="}, "CheckCONList", chain + " was not accepted in CON="},
        {{"Specified MCA=OU(1,4) refused: the certificate's DN holds no attribute OU=",
          chain + " SSLPeer [CN=x,] requested by CheckSSLList()"},
         "CheckSSLList", "Specified MCA=OU(1,4) refused: the certificate's DN holds no attribute OU="},
        {{"Connection refused for blank user identifier", chain}, "CheckBlankUser",
         "Connection refused for blank user identifier"},
        {{chain + " requested by CheckRunningChannels()",
          "MAX active channels set on [CH] was exceeded, limit was [1] Active was [1]. Connection was refused."},
         "CheckRunningChannels", chain + " requested by CheckRunningChannels()"},
        {{"Error - Unknown Tag [Bogus=1;], connection refused", "Errors in parameter file - Connection refused"},
         "the configuration", "Error - Unknown Tag [Bogus=1;], connection refused"},
    };
    for (const Case &c : cases) {
        Refusal r = FindRefusal(c.texts);
        EXPECT_EQ(r.filter.rfind(c.filter, 0), 0u) << r.filter;
        EXPECT_EQ(r.line, c.line) << c.filter;
    }
}

TEST(Decision, DecidingRulesOfATracedRun) {
    DecidingRules d = FindDecidingRules({
        "======= INIT_SEC ======",
        "  CONList[0] = [10.9.*;*;BLOCK;]",
        "  CONList[1] = [10.1.*;app*;MCA=APP1;]",
        "  CON/RemUid Pattern matched [app*] RemUID [app01]",
        "  CON MCA= specified",
        "SSLSpec [CN=x*;BLOCK;] wf[CN=x*]",
        "SSLSpec [CN=pay*;MCA=CN(1,8);] wf[CN=pay*]",
        "SSL Action [MCA=CN(1,8)]",
        "SSL Set MCA userid to: [pay-app-]",
    });
    EXPECT_EQ(d.con, "10.1.*;app*;MCA=APP1;");
    EXPECT_EQ(d.ssl, "CN=pay*;MCA=CN(1,8);");
    EXPECT_TRUE(d.conSetMca);
    EXPECT_TRUE(d.sslSetMca);

    // A later decision call of the instance is the one that counts.
    d = FindDecidingRules({"======= INIT_SEC ======", "  CONList[0] = [*;*;MCA=X;]",
                           "  CON/RemUid Pattern matched [*] RemUID [a]", "  CON MCA= specified",
                           "======= SEC_MSG ======", "  CONList[0] = [*;*;]",
                           "  CON/RemUid Pattern matched [*] RemUID [a]"});
    EXPECT_EQ(d.con, "*;*;");
    EXPECT_FALSE(d.conSetMca);
}

TEST(Decision, TraceFlagOfTheReplay) {
    struct Case {
        const char *scydata;
        bool ok;
        const char *traced;
    } cases[] = {
        {"*", true, "*-d1"},
        {"10.1.*;-q", true, "10.1.*;-q-d1"},
        {"10.*;FN=/etc/x.ini;", true, "10.*;FN=/etc/x.ini;-d1"},
        {"10.*;FN=/etc/x.ini", false, ""},  // the flag would join the file name
        {"userids=a,b", false, ""},
        {"12345678901234567890123456789", true, "12345678901234567890123456789-d1"},
        {"123456789012345678901234567890", false, ""},
        {"10.* comment", true, "10.*-d1"},
    };
    for (const Case &c : cases) {
        std::string t;
        EXPECT_EQ(TracedScydata(c.scydata, &t), c.ok) << c.scydata;
        if (c.ok) {
            EXPECT_EQ(t, c.traced) << c.scydata;
        }
    }
    EXPECT_TRUE(TracesRules("*;-d8"));
    EXPECT_FALSE(TracesRules("*;-d"));
    EXPECT_FALSE(TracesRules("* -d1"));  // past the first blank
}

TEST(Decision, WhereARuleStands) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"a.ini", "# CON=*;*;\nCON=*;*;\n  CON=*;*; comment\nCON=*;*;BLOCK;\nQMGR=QM2;\nCON=*;*;\n"},
        {"b.ini", "SSL=CN=*;MCA=*;\n"},
    };
    EXPECT_EQ(FindRuleLines(files, "CON=", "*;*;"), (std::vector<std::string>{"a.ini:2", "a.ini:3", "a.ini:6"}));
    EXPECT_EQ(FindRuleLines(files, "SSL=", "CN=*;MCA=*;"), (std::vector<std::string>{"b.ini:1"}));
    EXPECT_TRUE(FindRuleLines(files, "CON=", "10.*;*;").empty());
}

}  // namespace
