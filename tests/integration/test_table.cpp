// The channel table through the real module: MAXCHL= counted across
// instances, given back at MQXR_TERM, the table's edges, standby resets
// with the time of day set in the segment, and tables that are not ours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent.h"
#include "module_fixture.h"
#include "sandbox.h"
#include "table_view.h"

using namespace tsrn_sim;
namespace fs = std::filesystem;

namespace {

const std::string kTableKey = "/tmp/.QM1_Tessaryn.2";

class TableTest : public ModuleTest {
protected:
    void SetUp() override {
        ClearVarMqm();
        RemoveTableAndLocks("QM1");
        MqsIni("");
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n"));
        Ini("MAXCHL=CH;2;\n");
        StartChannel();
    }
    void TearDown() override { RemoveTableAndLocks("QM1"); }

    static void MqsIni(const std::string &extra) {
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/mqs.ini", "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n"
                                                           "   Directory=QM1\n" + extra));
    }
    // A started instance (its MQXR_INIT made); the response of that call.
    std::unique_ptr<Instance> Start(MQLONG *response = nullptr) {
        std::unique_ptr<Instance> in = NewInstance();
        MQLONG r = in->Call(MQXR_INIT).response;
        if (response) *response = r;
        return in;
    }
    static TableEntryView Entry(const std::string &name) {
        TableView v;
        ReadTable(kTableKey, &v, nullptr);
        for (const auto &e : v.entries)
            if (e.name == name) return e;
        return TableEntryView{"", -99, -99, -99};
    }
    static int Active() { return ChannelActive(kTableKey, "CH"); }
    std::string AllTexts() const {
        std::string s;
        for (const auto &t : Texts()) s += "\n  " + t;
        return s;
    }
    // Writes a 32-bit field of the table.
    static void Poke(size_t offset, int32_t value) {
        void *t = AttachTableForWriting(kTableKey);
        ASSERT_NE(t, nullptr);
        std::memcpy(static_cast<char *>(t) + offset, &value, 4);
        DetachTable(t);
    }
    static void PokeText(size_t offset, const std::string &text, size_t size) {
        void *t = AttachTableForWriting(kTableKey);
        ASSERT_NE(t, nullptr);
        std::memset(static_cast<char *>(t) + offset, 0, size);
        std::memcpy(static_cast<char *>(t) + offset, text.data(), std::min(text.size(), size));
        DetachTable(t);
    }
    static int SecondsOfDay() {
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    }
    static const std::string &RefusalOf(int limit, int active) {
        static std::string s;
        s = "MAX active channels set on [CH] was exceeded, limit was [" + std::to_string(limit) + "] Active was [" +
            std::to_string(active) + "]. Connection was refused.";
        return s;
    }
};

const char kRefused[] = "Connection refused, Channel [CH] ConName [10.1.2.3] User [APP1] requested by CheckRunningChannels()";

TEST_F(TableTest, LimitTwoAdmitsTwoAndRefusesTheThirdUntilOneEnds) {
    MQLONG r1, r2, r3;
    auto a = Start(&r1);
    auto b = Start(&r2);
    EXPECT_EQ(r1, MQXCC_OK);
    EXPECT_EQ(r2, MQXCC_OK);
    EXPECT_EQ(Active(), 2);
    watch.Restart();
    auto c = Start(&r3);
    EXPECT_EQ(r3, MQXCC_SUPPRESS_FUNCTION);
    EXPECT_EQ(Texts(), (std::vector<std::string>{kRefused, RefusalOf(2, 3)}));
    EXPECT_EQ(Active(), 3);  // a refused instance is counted in, and out at its end
    EXPECT_EQ(c->Call(MQXR_TERM).response, MQXCC_OK);
    EXPECT_EQ(Active(), 2);
    TableEntryView e = Entry("CH");
    EXPECT_EQ(e.limit, 2);
    EXPECT_EQ(e.peak, 3);
    a->Call(MQXR_TERM);
    MQLONG r4;
    auto d = Start(&r4);
    EXPECT_EQ(r4, MQXCC_OK);
    b->Call(MQXR_TERM);
    d->Call(MQXR_TERM);
    EXPECT_EQ(Active(), 0);
    b->Call(MQXR_TERM);  // an agent's stray second MQXR_TERM: nothing to give back
    EXPECT_EQ(Active(), 0);
}

TEST_F(TableTest, TraceOfAFirstCountAndTheWholeLife) {
    ch.scydata = "*;-d1";
    auto a = NewInstance();
    std::vector<MQLONG> responses;
    for (MQLONG r : DefaultSequence()) responses.push_back(a->Call(r).response);
    EXPECT_EQ(responses, (std::vector<MQLONG>{0, 0, 0, 0}));
    for (const char *line : {"CheckRunningChannels() Entered",
                             "  UpdateShrMem() - generate shm shmem [/tmp/.QM1_Tessaryn.2] MQCD version 9",
                             "UpdateShrMem() Create shared memory area...", "  UpdateShrMem() Shared memory initialized.",
                             "  UpdateShrMem() Channel [CH] added to channel tabel at 0",
                             "  UpdateShrMem() Increment counter",
                             "  UpdateShrMem() status return 0 (0=below limit) current count 1",
                             "CheckRunningChannels() Done", "deductStatusQ() Entered", "  UpdateShrMem() Channel [CH] located at 0",
                             "  UpdateShrMem() Decrement counter",
                             "  UpdateShrMem() status return 0 (0=below limit) current count 0", "deductStatusQ() Done",
                             "    LockChannelSem() Entered", "LockAllSem() Done"})
        EXPECT_TRUE(Logged(line)) << line << AllTexts();
    EXPECT_EQ(Active(), 0);
}

TEST_F(TableTest, ALimitChangedBetweenStartsIsTheOneTested) {
    Ini("MAXCHL=CH;1;\n");
    auto a = Start();
    MQLONG r;
    auto b = Start(&r);
    EXPECT_EQ(r, MQXCC_SUPPRESS_FUNCTION);
    b->Call(MQXR_TERM);
    Ini("MAXCHL=CH;3;\n");
    auto c = Start(&r);
    EXPECT_EQ(r, MQXCC_OK);
    EXPECT_EQ(Entry("CH").limit, 3);
    EXPECT_EQ(Active(), 2);
    // A limit that leaves the file while instances run: their places are
    // still given back, and the entry keeps its limit.
    Ini("# no limit now\n");
    a->Call(MQXR_TERM);
    c->Call(MQXR_TERM);
    EXPECT_EQ(Active(), 0);
    EXPECT_EQ(Entry("CH").limit, 3);
    // ... and an instance started without a limit gives back nothing when
    // one appears before its end.
    auto d = Start();
    Ini("MAXCHL=CH;3;\n");
    auto e = Start();
    d->Call(MQXR_TERM);
    EXPECT_EQ(Active(), 1);
    e->Call(MQXR_TERM);
    EXPECT_EQ(Active(), 0);
}

TEST_F(TableTest, The1636thChannelFindsNoRoom) {
    auto a = Start();  // makes the table
    a->Call(MQXR_TERM);
    void *t = AttachTableForWriting(kTableKey);
    ASSERT_NE(t, nullptr);
    char *b = static_cast<char *>(t);
    for (int i = 1; i < 1635; ++i) {
        char *e = b + kOffEntries + i * kEntrySize;
        std::memset(e, 0, kEntrySize);
        std::snprintf(e + 4, 24, "X%d", i);
    }
    int32_t n = 1635;
    std::memcpy(b + kOffEntryCount, &n, 4);
    DetachTable(t);
    // CH itself is entry 0: it still counts.
    MQLONG r;
    auto in = Start(&r);
    EXPECT_EQ(r, MQXCC_OK);
    in->Call(MQXR_TERM);
    ch.channel = "NEW";
    Ini("MAXCHL=*;5;\n");
    ch.scydata = "*;-d1";
    watch.Restart();
    auto other = Start(&r);
    EXPECT_EQ(r, MQXCC_SUPPRESS_FUNCTION);
    EXPECT_TRUE(Logged("  UpdateShrMem() No more room in channel table limit is: 1635")) << AllTexts();
    EXPECT_TRUE(Logged("MAX active channels set on [NEW] was exceeded, limit was [5] Active was [-1]. Connection was "
                       "refused."))
        << AllTexts();
    TableView v;
    ASSERT_TRUE(ReadTable(kTableKey, &v, nullptr));
    EXPECT_EQ(v.entryCount, 1635);
    watch.Restart();
    other->Call(MQXR_TERM);  // it was never counted: nothing is given back
    EXPECT_FALSE(Logged("deductStatusQ() Entered")) << AllTexts();
}

// Standby mode (a multi-instance queue manager): the test sets the time
// of the last check (lTmpTime) and the stamp (master_time) in the segment.
TEST_F(TableTest, StandbyEmptiesTheTableWhenTheMasterFileChanged) {
    ASSERT_TRUE(sandbox::WriteFile("/var/mqm/shared/QM1/qm.ini", "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n"));
    ASSERT_TRUE(sandbox::WriteFile("/var/mqm/shared/QM1/master", "m"));
    MqsIni("   DataPath=/var/mqm/shared/QM1\n");
    Ini("MAXCHL=CH;5;\n");
    auto a = Start();
    TableView v;
    ASSERT_TRUE(ReadTable(kTableKey, &v, nullptr));
    EXPECT_EQ(v.masterTime.size(), 14u);
    const std::string stamp = v.masterTime;
    auto b = Start();
    EXPECT_EQ(Active(), 2);

    struct Case {
        const char *what;
        int tmpTime;  // relative to now
        const char *masterTime;
        int active;  // after one more start
        bool checked;
    } cases[] = {
        {"within 20 seconds, stamp differs", -10, "20000101000000", 3, false},
        {"21 seconds later, same stamp", -21, nullptr, 4, true},
        {"21 seconds later, new stamp", -21, "20000101000000", 1, true},
        {"after midnight, new stamp", +5, "20000101000000", 1, true},
    };
    std::vector<std::unique_ptr<Instance>> started;
    for (const Case &c : cases) {
        const int now = SecondsOfDay();
        Poke(kOffTmpTime, now + c.tmpTime);
        PokeText(kOffMasterTime, c.masterTime ? c.masterTime : stamp, 48);
        started.push_back(Start());
        EXPECT_EQ(Active(), c.active) << c.what;
        ASSERT_TRUE(ReadTable(kTableKey, &v, nullptr));
        EXPECT_EQ(v.masterTime, c.checked ? stamp : c.masterTime) << c.what;
        if (c.checked) {
            EXPECT_LE(std::abs(v.tmpTime - SecondsOfDay()), 2) << c.what;
        }
    }
    // Calls other than MQXR_INIT never check.
    Poke(kOffTmpTime, SecondsOfDay() - 100);
    PokeText(kOffMasterTime, "20000101000000", 48);
    started.back()->Call(MQXR_INIT_SEC);
    ASSERT_TRUE(ReadTable(kTableKey, &v, nullptr));
    EXPECT_EQ(v.masterTime, "20000101000000");
    EXPECT_EQ(Active(), 1);
    // Instances counted before the reset end: the count stays at 0, never below.
    started.clear();
    a->Call(MQXR_TERM);
    b->Call(MQXR_TERM);
    EXPECT_EQ(Active(), 0);
}

// Objects another local user could have planted at the table's key make
// the table unavailable: limited connections are refused, with -1 as the
// active count, and nothing is written through a link.
TEST_F(TableTest, ATableThatIsNotOursRefusesLimitedConnections) {
    const std::string target = "/tmp/tsrn-table-target";
    struct Case {
        const char *what;
        std::function<void()> plant;
        const char *line;
    } cases[] = {
        {"link at the key file", [&] { ASSERT_TRUE(sandbox::WriteFile(target, "keep")); symlink(target.c_str(), kTableKey.c_str()); },
         "Key file [/tmp/.QM1_Tessaryn.2] not used: Symbolic link, not followed"},
        {"key file of another user",
         [&] {
             ASSERT_TRUE(sandbox::WriteFile(kTableKey, ""));
             ASSERT_EQ(chown(kTableKey.c_str(), 4242, 4242), 0);
         },
         "Key file [/tmp/.QM1_Tessaryn.2] not used: Owned by another user or writable by others"},
        {"segment others may write",
         [&] {
             ASSERT_TRUE(sandbox::WriteFile(kTableKey, ""));
             chmod(kTableKey.c_str(), 0660);
             ASSERT_GE(shmget(ftok(kTableKey.c_str(), 676735), 65536, IPC_CREAT | 0666), 0);
         },
         "Shared memory of key file [/tmp/.QM1_Tessaryn.2] not used: Owned by another user or writable by others"},
        {"segment of one byte of another user",  // shmget for the table's size would fail on it before any check
         [&] {
             ASSERT_TRUE(sandbox::WriteFile(kTableKey, ""));
             chmod(kTableKey.c_str(), 0660);
             const int id = shmget(ftok(kTableKey.c_str(), 676735), 1, IPC_CREAT | 0660);
             ASSERT_GE(id, 0);
             struct shmid_ds ds {};
             ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
             ds.shm_perm.uid = 4243;
             ASSERT_EQ(shmctl(id, IPC_SET, &ds), 0);
         },
         "Shared memory of key file [/tmp/.QM1_Tessaryn.2] not used: Owned by another user or writable by others"},
        {"lock set others may write",
         [&] {
             ASSERT_TRUE(sandbox::WriteFile("/tmp/.QM1_Tessaryn.1", ""));
             chmod("/tmp/.QM1_Tessaryn.1", 0660);
             ASSERT_GE(semget(ftok("/tmp/.QM1_Tessaryn.1", 676735), 6, IPC_CREAT | 0666), 0);
         },
         "Semaphore set of key file [/tmp/.QM1_Tessaryn.1] not used: Owned by another user or writable by others"},
        {"lock set of one member",  // semget for six would fail on it before any check
         [&] {
             ASSERT_TRUE(sandbox::WriteFile("/tmp/.QM1_Tessaryn.1", ""));
             chmod("/tmp/.QM1_Tessaryn.1", 0660);
             ASSERT_GE(semget(ftok("/tmp/.QM1_Tessaryn.1", 676735), 1, IPC_CREAT | 0660), 0);
         },
         "Semaphore set of key file [/tmp/.QM1_Tessaryn.1] not used: Wrong number of members"},
    };
    for (const Case &c : cases) {
        SetUp();
        c.plant();
        MQLONG r;
        auto in = Start(&r);
        EXPECT_EQ(r, MQXCC_SUPPRESS_FUNCTION) << c.what;
        EXPECT_EQ(Texts(), (std::vector<std::string>{c.line, kRefused, RefusalOf(2, -1)})) << c.what;
        in->Call(MQXR_TERM);
        RemoveTableAndLocks("QM1");
    }
    EXPECT_EQ(sandbox::ReadFile(target), "keep");
}

// Where hard links to others' files are allowed, another user can link a
// file of the queue manager's user at a key file's name: another queue
// manager's key file would give its lock set or table to this one too. A
// key file with another name is not used (limited connections are
// refused), and its times are not refreshed.
TEST_F(TableTest, AKeyFileWithAnotherNameIsNeitherUsedNorTouched) {
    struct Case {
        const char *keyFile, *otherQueueManagers;
    } cases[] = {
        {"/tmp/.QM1_Tessaryn.1", "/tmp/.QM2_Tessaryn.1"},
        {"/tmp/.QM1_Tessaryn.2", "/tmp/.QM2_Tessaryn.2"},
    };
    const time_t twoDaysAgo = time(nullptr) - 2 * 24 * 3600;
    for (const Case &c : cases) {
        SetUp();
        ASSERT_TRUE(sandbox::WriteFile(c.otherQueueManagers, ""));
        ASSERT_EQ(chmod(c.otherQueueManagers, 0660), 0);
        const struct timespec times[2] = {{twoDaysAgo, 0}, {twoDaysAgo, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, c.otherQueueManagers, times, 0), 0);
        ASSERT_EQ(link(c.otherQueueManagers, c.keyFile), 0);
        MQLONG r;
        auto in = Start(&r);
        EXPECT_EQ(r, MQXCC_SUPPRESS_FUNCTION) << c.keyFile;
        EXPECT_EQ(Texts(), (std::vector<std::string>{std::string("Key file [") + c.keyFile +
                                                         "] not used: Has other hard links",
                                                     kRefused, RefusalOf(2, -1)}))
            << c.keyFile;
        in->Call(MQXR_TERM);
        struct stat st;
        ASSERT_EQ(stat(c.otherQueueManagers, &st), 0);
        EXPECT_EQ(st.st_atime, twoDaysAgo) << c.keyFile;
        EXPECT_EQ(st.st_mtime, twoDaysAgo) << c.keyFile;
        RemoveTableAndLocks("QM1");
        unlink(c.keyFile);
        unlink(c.otherQueueManagers);
    }
}

// The key files are kept from looking unused to an age-based cleaner of
// /tmp: a start that finds a time of one of them over a day old sets both
// to now (removed, a key file made anew would key a new, empty table and
// new locks while instances run). Younger times are left alone.
TEST_F(TableTest, StartsKeepTheKeyFilesAlive) {
    const std::string keyFiles[] = {"/tmp/.QM1_Tessaryn.1", kTableKey};
    constexpr time_t kHour = 3600, kDay = 24 * kHour;
    struct Case {
        const char *what;
        time_t accessedAgo, modifiedAgo;
        bool refreshed;
    } cases[] = {
        {"both two days old", 2 * kDay, 2 * kDay, true},
        {"access time two days old", 2 * kDay, kHour, true},
        {"modification time two days old", kHour, 2 * kDay, true},
        {"both an hour old", kHour, kHour, false},
    };
    auto first = Start();  // makes both key files
    first->Call(MQXR_TERM);
    for (const Case &c : cases) {
        const time_t now = time(nullptr);
        for (const std::string &f : keyFiles) {
            const struct timespec times[2] = {{now - c.accessedAgo, 0}, {now - c.modifiedAgo, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0) << f;
        }
        MQLONG r;
        auto in = Start(&r);
        EXPECT_EQ(r, MQXCC_OK) << c.what;
        in->Call(MQXR_TERM);
        for (const std::string &f : keyFiles) {
            struct stat st;
            ASSERT_EQ(lstat(f.c_str(), &st), 0) << f;
            if (c.refreshed) {
                EXPECT_LE(std::abs(st.st_atime - now), 5) << c.what << " " << f;
                EXPECT_LE(std::abs(st.st_mtime - now), 5) << c.what << " " << f;
            } else {
                EXPECT_EQ(st.st_atime, now - c.accessedAgo) << c.what << " " << f;
                EXPECT_EQ(st.st_mtime, now - c.modifiedAgo) << c.what << " " << f;
            }
        }
    }
}

TEST_F(TableTest, ADamagedTableIsNeverUsedAsAnIndex) {
    auto a = Start();
    a->Call(MQXR_TERM);
    struct Case {
        const char *what;
        std::function<void()> damage;
        const char *line;
    } cases[] = {
        {"count too large", [] { Poke(kOffEntryCount, 5000); },
         "Channel table damaged: EntryCount [5000] outside 0..1635 - table not used"},
        {"count below 0", [] { Poke(kOffEntryCount, -3); },
         "Channel table damaged: EntryCount [-3] outside 0..1635 - table not used"},
        {"name without terminator",
         [] {
             Poke(kOffEntryCount, 1);
             PokeText(kOffEntries + 4, std::string(24, 'Z'), 24);
         },
         "Channel table damaged: entry [0] has a name without terminator - table not used"},
        {"active count below 0",
         [] {
             PokeText(kOffEntries + 4, "CH", 24);
             Poke(kOffEntries + 32, -4);
         },
         "Channel table damaged: entry [0] of Channel [CH] has Active [-4] below 0 - not counted"},
        {"capacity 0, the channel not yet in the table",
         [] {
             Poke(kOffEntryCount, 0);
             Poke(kOffCapacity, 0);
         },
         "Channel table damaged: Capacity [0] below 1 - channel [CH] not added"},
    };
    for (const Case &c : cases) {
        c.damage();
        watch.Restart();
        MQLONG r;
        auto in = Start(&r);
        EXPECT_EQ(r, MQXCC_SUPPRESS_FUNCTION) << c.what;
        EXPECT_EQ(Texts(), (std::vector<std::string>{c.line, kRefused, RefusalOf(2, -1)})) << c.what;
    }
}

// A segment at the key without the marker becomes a new table, with the
// capacity and standby fields of one.
TEST_F(TableTest, ASegmentWithoutTheMarkerBecomesANewTable) {
    ASSERT_TRUE(sandbox::WriteFile(kTableKey, ""));
    chmod(kTableKey.c_str(), 0660);
    ASSERT_GE(shmget(ftok(kTableKey.c_str(), 676735), 65536, IPC_CREAT | 0660), 0);
    Poke(kOffEntryCount, 7);
    Poke(kOffCapacity, 0);
    PokeText(kOffMasterTime, "garbage", 48);
    MQLONG r;
    auto in = Start(&r);
    EXPECT_EQ(r, MQXCC_OK);
    TableView v;
    ASSERT_TRUE(ReadTable(kTableKey, &v, nullptr));
    EXPECT_EQ(v.marker, 676735);
    EXPECT_EQ(v.capacity, 1635);
    EXPECT_EQ(v.masterTime, "");
    EXPECT_EQ(v.entryCount, 1);
    EXPECT_EQ(Active(), 1);
}

TEST_F(TableTest, AKeyFilePathOver127CharactersRefuses) {
    const std::string prefix = "/var/mqm/" + std::string(100, 'p');
    ASSERT_TRUE(sandbox::WriteFile("/var/mqm/mqs.ini", "QueueManager:\n   Name=QM1\n   Prefix=" + prefix +
                                                           "\n   Directory=QM1\n"));
    ASSERT_TRUE(sandbox::WriteFile(prefix + "/qmgrs/QM1/qm.ini", "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n"));
    Ini("TMPPATH=No;\nMAXCHL=CH;2;\n");
    MQLONG r;
    auto in = Start(&r);
    EXPECT_EQ(r, MQXCC_SUPPRESS_FUNCTION);
    const long length = static_cast<long>(prefix.size() + std::strlen("/qmgrs/QM1/@ipcc/shmem/Tessaryn.2a"));
    EXPECT_TRUE(Logged("Key file path of the channel table too long, max [127] was [" + std::to_string(length) + "]"))
        << AllTexts();
    EXPECT_TRUE(Logged(RefusalOf(2, -1)));
}

TEST_F(TableTest, TmpPathNoKeysTheTableInTheQueueManagersDirectory) {
    fs::create_directories("/var/mqm/qmgrs/QM1/@ipcc/shmem");
    Ini("TMPPATH=No;\nMAXCHL=CH;2;\n");
    auto in = Start();
    EXPECT_TRUE(fs::exists("/var/mqm/qmgrs/QM1/@ipcc/shmem/Tessaryn.2a"));
    EXPECT_TRUE(fs::exists("/var/mqm/qmgrs/QM1/@ipcc/shmem/Tessaryn.1"));
    EXPECT_EQ(ChannelActive("/var/mqm/qmgrs/QM1/@ipcc/shmem/Tessaryn.2a", "CH"), 1);
    in->Call(MQXR_TERM);
    EXPECT_EQ(ChannelActive("/var/mqm/qmgrs/QM1/@ipcc/shmem/Tessaryn.2a", "CH"), 0);
    EXPECT_FALSE(fs::exists(kTableKey));
}

// The closing paths that cannot read the call's records still give back
// the place the instance took, and only that.
TEST_F(TableTest, ClosingPathsGiveBackExactlyThePlaceTaken) {
    struct Case {
        const char *what;
        std::function<void(Instance &)> spoil;
    } cases[] = {
        {"no MQCD", [](Instance &in) { in.setNullCD(true); }},
        {"MQCD version 0", [](Instance &in) { in.cd().Version = 0; }},
        {"MQCXP version 0", [](Instance &in) { in.cxp().Version = 0; }},
        {"unreadable mqs.ini", [](Instance &) { fs::remove("/var/mqm/mqs.ini"); }},
        {"a parameter file that refuses", [](Instance &) { Ini("MAXCHL=CH;2;\nNoSuchTag=1;\n"); }},
    };
    for (const Case &c : cases) {
        SetUp();
        auto keep = Start();
        auto in = Start();
        EXPECT_EQ(Active(), 2) << c.what;
        c.spoil(*in);
        EXPECT_EQ(in->Call(MQXR_TERM).response, MQXCC_OK) << c.what;
        EXPECT_EQ(Active(), 1) << c.what;
        EXPECT_EQ(Entry("CH").limit, 2) << c.what;  // a call that read no limit leaves the entry's
        keep->Call(MQXR_TERM);
        EXPECT_EQ(Active(), 0) << c.what;
    }
    // A second MQXR_INIT on a live instance gives back the place of the
    // life it replaces, then takes one of its own.
    SetUp();
    auto in = Start();
    watch.Restart();
    EXPECT_EQ(in->Call(MQXR_INIT).response, MQXCC_OK);
    EXPECT_EQ(Active(), 1);
    EXPECT_FALSE(Logged("limit changed")) << AllTexts();
    in->Call(MQXR_TERM);
    EXPECT_EQ(Active(), 0);
}

}  // namespace
