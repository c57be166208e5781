// tsrn-table, run as the administrator runs it: the table shown as text
// and JSON without changing anything, and one channel's active count set
// under the channel lock with a line in the exit's log.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "limit/limit.h"
#include "sandbox.h"
#include "tool_run.h"
#include "ws_fixture.h"

namespace {

std::string Tool() { return BuiltTool("tsrn-table"); }

using Result = ToolResult;

Result RunTool(const std::string &args) { return RunBuiltTool(Tool(), args); }

const char kKeyFile[] = "/tmp/.QM1_Tessaryn.2";

class TableTool : public WorkStorageTest {
protected:
    void SetUp() override {
        ASSERT_EQ(access(Tool().c_str(), X_OK), 0) << Tool() << " is not built: a test that cannot run fails";
        WorkStorageTest::SetUp();
        Remove();
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/mqs.ini", "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n"));
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n"));
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", "# table tool tests\n"));
        ws->lExitParmsVersion = 9;
        ws->lExitReason = MQXR_INIT;
    }
    void TearDown() override { Remove(); }
    static void Remove() {
        key_t k = ftok(kKeyFile, 676735);
        if (k != -1) {
            int id = shmget(k, 0, 0);
            if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        }
        unlink(kKeyFile);
    }
    // Counts instances of a channel in through the exit's own routine.
    void CountIn(const char *channel, long limit, int times) {
        CopyText(ws->ChannelName, sizeof ws->ChannelName, channel);
        ws->lMaxChannelActive = limit;
        for (int i = 0; i < times; ++i) UpdateShrMem(nullptr, 1, ws.get());
    }
};

TEST_F(TableTool, NoTableIsSaidAndNothingIsCreated) {
    Result r = RunTool("--qmgr QM1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("no channel table for QM1"), std::string::npos) << r.out;
    EXPECT_NE(access(kKeyFile, F_OK), 0);
}

TEST_F(TableTool, ShowsEveryEntryAsTextAndJson) {
    CountIn("APP1.SVRCONN", 5, 3);
    CountIn("B\"Q", 1, 2);
    CountIn("APP1.SVRCONN", 5, 0);
    Result r = RunTool("--qmgr QM1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("channel table of QM1 (key file /tmp/.QM1_Tessaryn.2)\n  marker 676735  entries 2  capacity 1635\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  APP1.SVRCONN                5        3        3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  B\"Q                         1        2        2\n"), std::string::npos) << r.out;
    r = RunTool("--qmgr QM1 --json");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "{\"qmgr\":\"QM1\",\"keyFile\":\"/tmp/.QM1_Tessaryn.2\",\"marker\":676735,\"initialised\":true,"
              "\"entryCount\":2,\"capacity\":1635,\"masterTime\":\"\",\"lTmpTime\":0,\"damage\":null,\"entries\":["
              "{\"channel\":\"APP1.SVRCONN\",\"limit\":5,\"active\":3,\"peak\":3},"
              "{\"channel\":\"B\\\"Q\",\"limit\":1,\"active\":2,\"peak\":2}]}\n");
}

TEST_F(TableTool, SetsOneChannelsCountAndLogsIt) {
    CountIn("APP1.SVRCONN", 5, 3);
    Result r = RunTool("--qmgr QM1 --set-active APP1.SVRCONN=1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "QM1: active of APP1.SVRCONN set from 3 to 1\n");
    EXPECT_NE(RunTool("--qmgr QM1").out.find("  APP1.SVRCONN                5        1        3\n"), std::string::npos);
    const std::string log = ReadAll("/var/mqm/exits/Tessaryn001.log");
    EXPECT_NE(log.find("|tsrn-table: Active of Channel [APP1.SVRCONN] set from [3] to [1] by uid " +
                       std::to_string(getuid()) + "\n"),
              std::string::npos)
        << log;
    // The channel lock is free again: the exit counts on.
    CountIn("APP1.SVRCONN", 5, 1);
    EXPECT_EQ(ws->lActiveCount, 2);
}

TEST_F(TableTool, RefusesWhatItCannotDo) {
    CountIn("APP1.SVRCONN", 5, 1);
    struct Case {
        const char *args;
        int status;
        const char *says;
    } cases[] = {
        {"--qmgr QM1 --set-active OTHER=0", 1, "channel OTHER has no entry"},
        {"--qmgr QM1 --set-active APP1.SVRCONN=-1", 2, "CHANNEL=COUNT"},
        {"--qmgr QM1 --set-active APP1.SVRCONN", 2, "CHANNEL=COUNT"},
        {"--set-active APP1.SVRCONN=0", 2, "--qmgr NAME is needed"},
        {"--qmgr QM1 --bogus", 2, "unknown argument --bogus"},
        {"--qmgr NOSUCH", 1, "cannot be read"},
    };
    for (const Case &c : cases) {
        Result r = RunTool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    EXPECT_EQ(RunTool("--help").status, 0);
    // A segment others may write is not trusted by the tool either.
    Remove();
    ASSERT_TRUE(sandbox::WriteFile(kKeyFile, ""));
    chmod(kKeyFile, 0660);
    ASSERT_GE(shmget(ftok(kKeyFile, 676735), 65536, IPC_CREAT | 0666), 0);
    Result r = RunTool("--qmgr QM1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Owned by another user or writable by others"), std::string::npos) << r.out;
}

}  // namespace
