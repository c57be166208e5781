// tsrn-table, run as the administrator runs it: the table shown as text
// and JSON without changing anything, and one channel's active count set
// under the channel lock with a line in the exit's log.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "limit/limit.h"
#include "sandbox.h"
#include "strict_json.h"
#include "table_view.h"
#include "tool_run.h"
#include "ws_fixture.h"

namespace {

std::string Tool() { return BuiltTool("tsrn-table"); }

using Result = ToolResult;

Result RunTool(const std::string &args) { return RunBuiltTool(Tool(), args); }

// The standard output alone, as a program reading --json gets it.
Result RunToolStdout(const std::string &args) { return RunBuiltTool("{ " + Tool(), args + " 2>/dev/null; }"); }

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
        ws->call.lExitParmsVersion = 9;
        ws->call.lExitReason = MQXR_INIT;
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
        CopyText(ws->call.ChannelName, sizeof ws->call.ChannelName, channel);
        ws->set.lMaxChannelActive = limit;
        for (int i = 0; i < times; ++i) UpdateShrMem(nullptr, 1, ws.get());
    }
    // Writes a 32-bit field of the table, as anyone who may write it can.
    static void Poke(size_t offset, int32_t value) {
        void *t = tsrn_sim::AttachTableForWriting(kKeyFile);
        ASSERT_NE(t, nullptr);
        std::memcpy(static_cast<char *>(t) + offset, &value, 4);
        tsrn_sim::DetachTable(t);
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
    EXPECT_EQ(ws->table.lActiveCount, 2);
}

// With a lock set at the key that is not ours (here one of a single
// member) the count is not set: it would be set without the channel lock.
TEST_F(TableTool, SetsNoCountWithoutATrustedLockSet) {
    CountIn("APP1.SVRCONN", 5, 3);
    const char lockKey[] = "/tmp/.QM1_Tessaryn.1";
    const int ours = semget(ftok(lockKey, 676735), 0, 0);
    ASSERT_GE(ours, 0);
    ASSERT_EQ(semctl(ours, 0, IPC_RMID), 0);
    const int planted = semget(ftok(lockKey, 676735), 1, IPC_CREAT | 0660);
    ASSERT_GE(planted, 0);
    Result r = RunTool("--qmgr QM1 --set-active APP1.SVRCONN=1");
    semctl(planted, 0, IPC_RMID);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("the lock set of QM1 is not trusted; nothing changed"), std::string::npos) << r.out;
    EXPECT_NE(RunTool("--qmgr QM1").out.find("  APP1.SVRCONN                5        3        3\n"), std::string::npos);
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
        {"--qmgr QM1 --mqcxp-version 0", 2, "--mqcxp-version needs a number from 1 to 99"},
        {"--qmgr QM1 --mqcxp-version 100", 2, "--mqcxp-version needs a number from 1 to 99"},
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

// Every --json run that shows no table answers with one document naming
// the failure and the status, the message still on the standard error.
TEST_F(TableTool, JsonAnswersEveryFailureWithOneDocument) {
    const std::string head = std::string("{\"tool\":\"tsrn-table\",\"version\":\"") + TSRN_VERSION + "\",\"error\":\"";
    struct Case {
        const char *args;
        int status;
        std::string error;
    } cases[] = {
        {"--qmgr QM1 --json", 1,
         "no channel table for QM1: key file /tmp/.QM1_Tessaryn.2: No such file or directory"},
        {"--json --qmgr NOSUCH", 1, "the configuration of NOSUCH cannot be read"},
        {"--json --bogus", 2, "unknown argument --bogus (see --help)"},
        {"--bogus --json", 2, "unknown argument --bogus (see --help)"},
        {"--json", 2, "--qmgr NAME is needed (at most 48 characters)"},
        {"--json --qmgr", 2, "--qmgr needs a value"},
        {"--json --qmgr QM1 --mqcxp-version 0", 2, "--mqcxp-version needs a number from 1 to 99"},
        {"--json --qmgr QM1 --set-active A=1", 2,
         "--set-active takes a channel name of at most 20 characters, without --json"},
    };
    for (const Case &c : cases) {
        Result r = RunToolStdout(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.out, head + c.error + "\",\"status\":" + std::to_string(c.status) + "}\n") << c.args;
        std::string why;
        EXPECT_TRUE(strict_json::Valid(r.out, &why)) << c.args << ": " << why;
        r = RunTool(c.args);
        EXPECT_NE(r.out.find("tsrn-table: " + c.error + "\n"), std::string::npos) << c.args << "\n" << r.out;
    }
    // No mqs.ini at all.
    ASSERT_EQ(unlink("/var/mqm/mqs.ini"), 0);
    Result r = RunToolStdout("--qmgr QM1 --json");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, head + "the configuration of QM1 cannot be read\",\"status\":1}\n");
}

// Names of any bytes: the JSON stays valid UTF-8 (invalid bytes as U+FFFD
// with the exact bytes beside them), the text view shows control and C1
// characters escaped, and valid UTF-8 stays as it is in both.
TEST_F(TableTool, NamesOfAnyBytesGiveValidJsonAndAnEscapedView) {
    CountIn("A\xe9", 3, 1);             // Latin-1, not UTF-8
    CountIn("B\x85", 3, 1);             // a C1 control as one byte
    CountIn("C\xc2\x9b" "2J", 3, 1);    // a C1 control in UTF-8 (CSI)
    CountIn("D\x1b[2J", 3, 1);          // an escape sequence
    CountIn("E\xc3\xa9", 3, 1);         // valid UTF-8, kept
    Result r = RunTool("--qmgr QM1 --json");
    EXPECT_EQ(r.status, 0) << r.out;
    std::string why;
    EXPECT_TRUE(strict_json::Valid(r.out, &why)) << why << "\n" << r.out;
    EXPECT_FALSE(strict_json::Valid("{\"channel\":\"A\xe9\"}"));  // what it wrote before
    for (const char *field : {R"({"channel":"A\ufffd","channel_hex":"41e9","limit":3)",
                              R"({"channel":"B\ufffd","channel_hex":"4285","limit":3)",
                              "{\"channel\":\"C\xc2\x9b" "2J\",\"limit\":3",
                              R"({"channel":"D\u001b[2J","limit":3)", "{\"channel\":\"E\xc3\xa9\",\"limit\":3"})
        EXPECT_NE(r.out.find(field), std::string::npos) << field << "\n" << r.out;
    r = RunTool("--qmgr QM1");
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char *row : {"  A\\xe9 ", "  B\\x85 ", "  C\\xc2\\x9b2J ", "  D\\x1b[2J ", "  E\xc3\xa9 "})
        EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
}

// Values no call of ours writes, which the exit refuses on: a damaged
// table, status 1, with what the exit does about it.
TEST_F(TableTool, ACapacityBelowOneOrAnActiveBelowZeroIsDamage) {
    CountIn("APP1.SVRCONN", 5, 2);
    struct Case {
        const char *what;
        size_t offset;
        int32_t value;
        const char *damage;
    } cases[] = {
        {"capacity 0", tsrn_sim::kOffCapacity, 0, "Capacity 0 below 1: the exit refuses every channel not yet in the table"},
        {"active below 0", tsrn_sim::kOffEntries + 32, -3,
         "entry 0 (APP1.SVRCONN) has Active -3 below 0: the exit refuses its starts until --set-active sets the count"},
    };
    for (const Case &c : cases) {
        Poke(c.offset, c.value);
        Result r = RunTool("--qmgr QM1");
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string("  damaged: ") + c.damage + "\n"), std::string::npos) << c.what << "\n" << r.out;
        r = RunTool("--qmgr QM1 --json");
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.out.find(std::string("\"damage\":\"") + c.damage + "\""), std::string::npos) << c.what << "\n" << r.out;
        Poke(tsrn_sim::kOffCapacity, 1635);
        Poke(tsrn_sim::kOffEntries + 32, 2);
    }
    // --set-active mends a count below 0.
    Poke(tsrn_sim::kOffEntries + 32, -3);
    EXPECT_EQ(RunTool("--qmgr QM1 --set-active APP1.SVRCONN=0").status, 0);
    EXPECT_EQ(RunTool("--qmgr QM1").status, 0);
}

// Run as root against the table of the queue manager's user: whose it is,
// and as whom to run, instead of "no channel table".
TEST_F(TableTool, ATableOfAnotherUserIsNamedAsTheirs) {
    CountIn("APP1.SVRCONN", 5, 1);
    const struct passwd *pw = getpwuid(65534);
    const std::string nobody = pw ? std::string("user ") + pw->pw_name + " (uid 65534)" : "uid 65534";
    const std::string asNobody = pw ? std::string(pw->pw_name) : "'#65534'";
    struct Case {
        uid_t owner;
        std::string says;
    } cases[] = {
        {4242, "the channel table of QM1 (key file /tmp/.QM1_Tessaryn.2) belongs to uid 4242, not to this user: run "
               "tsrn-table as that user (sudo -u '#4242' tsrn-table --qmgr QM1)\n"},
        {65534, "the channel table of QM1 (key file /tmp/.QM1_Tessaryn.2) belongs to " + nobody +
                    ", not to this user: run tsrn-table as that user (sudo -u " + asNobody + " tsrn-table --qmgr QM1)\n"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(chown(kKeyFile, c.owner, c.owner), 0);
        for (const char *args : {"--qmgr QM1", "--qmgr QM1 --set-active APP1.SVRCONN=0"}) {
            Result r = RunTool(args);
            EXPECT_EQ(r.status, 1) << args;
            EXPECT_EQ(r.out, "tsrn-table: " + c.says) << args;
        }
        Result r = RunToolStdout("--qmgr QM1 --json");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("{\"tool\":\"tsrn-table\",\"version\":\"") + TSRN_VERSION + "\",\"error\":\"" +
                             c.says.substr(0, c.says.size() - 1) + "\",\"status\":1}\n");
    }
    // One that others may write is no one's.
    ASSERT_EQ(chown(kKeyFile, 0, 0), 0);
    ASSERT_EQ(chmod(kKeyFile, 0666), 0);
    Result r = RunTool("--qmgr QM1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("the key file /tmp/.QM1_Tessaryn.2 of QM1's channel table is writable by others"),
              std::string::npos)
        << r.out;
}

}  // namespace
