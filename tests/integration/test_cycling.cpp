// Log cycling through the real module: a call that finds its log past
// LogSize= shifts the files before it writes.
#include <gtest/gtest.h>

#include <string>

#include "agent.h"
#include "module_fixture.h"
#include "sandbox.h"

using namespace tsrn_sim;

namespace {

class CyclingTest : public ModuleTest {
protected:
    void SetUp() override {
        ClearVarMqm();
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/mqs.ini", "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n"));
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n"));
        ch = ChannelOptions();
        ch.scydata = "*";
        ch.remoteUser = "APP1";
    }
    static std::string File(int n) {
        char name[64];
        std::snprintf(name, sizeof name, "/var/mqm/exits/Tessaryn%03d.log", n);
        return name;
    }
};

TEST_F(CyclingTest, ACallCyclesALogPastItsSize) {
    struct Case {
        const char *what;
        const char *ini;
        size_t size;     // of the active file before the call
        bool cycled;
    } cases[] = {
        {"exactly the limit", "LogSize=102400;\n", 102400, false},
        {"one byte more", "LogSize=102400;\n", 102401, true},
        {"LogCount=1: no copy stays", "LogSize=102400;\nLogCount=1;\n", 102401, true},
    };
    for (const Case &c : cases) {
        SetUp();
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", c.ini));
        const std::string old(c.size - 1, 'o');
        ASSERT_TRUE(sandbox::WriteFile(File(1), old + "\n"));
        auto in = NewInstance();
        EXPECT_EQ(in->Call(MQXR_INIT).response, MQXCC_OK) << c.what;
        EXPECT_EQ(in->Call(MQXR_INIT_SEC).response, MQXCC_OK) << c.what;
        const std::string active = sandbox::ReadFile(File(1));
        EXPECT_EQ(active.rfind(old, 0) == 0, !c.cycled) << c.what;
        EXPECT_NE(active.find("Connection accepted"), std::string::npos) << c.what;
        const bool copy = std::string(c.ini).find("LogCount=1;") == std::string::npos && c.cycled;
        EXPECT_EQ(sandbox::ReadFile(File(2)), copy ? old + "\n" : "") << c.what;
    }
}

TEST_F(CyclingTest, LogCycleNoKeepsOneGrowingFileWithoutANumber) {
    ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", "LogCycle=N;\nLogSize=102400;\n"));
    const std::string old(150000, 'o');
    ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.log", old + "\n"));
    auto in = NewInstance();
    in->Call(MQXR_INIT);
    in->Call(MQXR_INIT_SEC);
    const std::string all = sandbox::ReadFile("/var/mqm/exits/Tessaryn.log");
    EXPECT_EQ(all.rfind(old, 0), 0u);
    EXPECT_NE(all.find("Connection accepted"), std::string::npos);
    EXPECT_EQ(sandbox::ReadFile(File(2)), "");
    EXPECT_EQ(sandbox::ReadFile(File(1)), "");
}

}  // namespace
