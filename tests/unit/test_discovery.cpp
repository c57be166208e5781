// Configuration discovery: mqs.ini, qm.ini, the parameter file, FN= files
// and the SCYDATA user list, read from real files in the test's private
// /var/mqm.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "sandbox.h"
#include "ws_fixture.h"

namespace {

// mqs.ini as an installation has it: QM1 listed first, QM.TWO last with a
// multi-instance data path, and Name= after the other keys for QM3.
const char *const kMqsIni =
    "#* Module Name: mqs.ini *#\n"
    "AllQueueManagers:\n"
    "   DefaultPrefix=/var/mqm\n"
    "ClientExitPath:\n"
    "   ExitsDefaultPath=/var/mqm/exits\n"
    "   ExitsDefaultPath64=/var/mqm/exits64\n"
    "\n"
    "QueueManager:\n"
    "   Name=QM1\n"
    "   Prefix=/var/mqm\n"
    "   Directory=QM1\n"
    "   InstallationName=Installation1\n"
    "QueueManager:\n"
    "   Prefix=/srv/mq\n"
    "   Directory=QM3\n"
    "   # Name=QM1\n"
    "   Name=QM3\n"
    "QueueManager:\n"
    "   Name=QM.TWO\n"
    "   Prefix=/var/mqm\n"
    "   Directory=QM!TWO\n"
    "   DataPath=/MQHA/QM.TWO/data/QM!TWO\n";

// The helpers write a real file and then call the reader under test on the same ws. Paths found
// and settings read therefore carry over from one call to the next within a test, and tests that
// need a fresh value preset or clear the field first.
class DiscoveryTest : public WorkStorageTest {
protected:
    void SetUp() override {
        WorkStorageTest::SetUp();
        // MQXR_INIT is the default because some refusal and trace lines are written only at that
        // reason. Tests of the quiet behaviour switch the reason themselves.
        ws->call.lExitReason = MQXR_INIT;
        ws->call.lExitParmsVersion = 9;
        state = std::make_unique<ExitInstanceState>();
        // Clearing by memset is valid only while ExitInstanceState stays a plain struct. A member
        // with a constructor, such as a std::string, would be corrupted here.
        std::memset(state.get(), 0, sizeof *state);
    }
    // Compares whole log lines, not parts of them. A line from an earlier step of the same test
    // also matches, so a test that must tie a line to one step removes the log file first.
    bool Has(const std::string &text) const {
        auto t = Texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    // Replaces mqs.ini as a whole and looks for the queue manager named in ws->call, which the
    // tests using this helper expect to be QM1 unless they change it.
    ReadResult Mqs(const std::string &content) {
        sandbox::WriteFile("/var/mqm/mqs.ini", content);
        return ProcessMQSiniFile(ws->call.QMgrName, ws.get(), state.get());
    }
    // The path only says where the test puts the file. The reader is not told it and builds its
    // own from ws->found, so a test must set prefix, directory or data path to match, or the file
    // is not found.
    ReadResult Qm(const std::string &path, const std::string &content) {
        sandbox::WriteFile(path, content);
        return ProcessMQSiniFile_qm_ini(ws->call.QMgrName, ws.get(), state.get());
    }
    // The parameter file of the exits directory, and a file FN= names, as
    // the call's reading of them.
    ReadResult ConfigFile() {
        // A null first member selects the parameter file in the folder held by
        // ws->found.IniFilePath. Named() passes text there instead and so selects an FN= file.
        return ReadParameterFile(ParameterRead{nullptr, ws->call.lExitReason == MQXR_INIT, nullptr}, ws.get());
    }
    ReadResult Named(const char *text) {
        return ReadParameterFile(ParameterRead{text, ws->call.lExitReason == MQXR_INIT, nullptr}, ws.get());
    }
    // A parameter file in the test's own exits directory.
    ReadResult Ini(const std::string &content) {
        // The reader appends /Tessaryn.ini to IniFilePath, so only the folder is stored there.
        sandbox::WriteFile(dir + "/Tessaryn.ini", content);
        CopyText(ws->found.IniFilePath, sizeof ws->found.IniFilePath, dir.c_str());
        return ConfigFile();
    }
    // The tail is what follows the file name in the FN= text. The default ';' is required, as it
    // ends the name; a tail such as ";-d" shows that what comes after it is not taken into the
    // name.
    ReadResult Fn(const std::string &content, const std::string &scyTail = ";") {
        std::string name = dir + "/chl.ini";
        sandbox::WriteFile(name, content);
        return Named((name + scyTail).c_str());
    }
    std::unique_ptr<ExitInstanceState> state;
};

// ---- mqs.ini ---------------------------------------------------------------

TEST(DiscoveryMqsIni, FindsTheWantedStanza) {
    // An empty expected string means the key must not be taken from the file at all. stby is 1
    // only for the stanza that has a DataPath= line.
    struct Case {
        const char *what;
        std::string file;
        const char *qmgr, *prefix, *directory, *dataPath;
        int stby;
    } cases[] = {
        {"first of several", kMqsIni, "QM1", "/var/mqm", "QM1", "", 0},
        {"Name= after the keys, indented comment skipped", kMqsIni, "QM3", "/srv/mq", "QM3", "", 0},
        {"last, multi-instance", kMqsIni, "QM.TWO", "/var/mqm", "QM!TWO", "/MQHA/QM.TWO/data/QM!TWO", 1},
        {"not listed", kMqsIni, "QM9", "", "", "", 0},
        {"names compare case-sensitively", kMqsIni, "qm1", "", "", "", 0},
        {"no prefix from DefaultPrefix= of AllQueueManagers:",
         "AllQueueManagers:\n DefaultPrefix=/opt\nQueueManager:\n Name=QM1\n Directory=QM1\n", "QM1", "", "QM1", "",
         0},
        {"a value ending in ':' is a header and ends the stanza",
         "QueueManager:\n Name=QM1\n Prefix=/var/mqm:\n Directory=QM1\n", "QM1", "", "", "", 0},
        {"other stanzas end the wanted one",
         "QueueManager:\n Name=QM1\n Prefix=/a\nLogDefaults:\n Directory=QM1\n", "QM1", "/a", "", "", 0},
        {"InstallationName= of another stanza is not its Name=",
         "QueueManager:\n Name=Inst1\n Prefix=/p\n Directory=Inst1\nQueueManager:\n Name=QM1\n Prefix=/q\n"
         " Directory=QM1\n InstallationName=Inst1\n",
         "Inst1", "/p", "Inst1", "", 0},
        {"tabs and trailing blanks are stripped", "QueueManager:\t\n\tName=QM1  \n\tPrefix=/p\t\n", "QM1", "/p", "",
         "", 0},
    };
    // Each case builds its own storage, so a value found for one queue manager cannot make a later
    // case pass.
    for (const auto &c : cases) {
        auto ws = std::make_unique<WorkStorage>();
        InitEmerg(ws.get());
        ws->call.lExitReason = MQXR_INIT;
        ExitInstanceState st{};
        // The instance state outlives a call, so it may hold an older prefix. Cases that expect ""
        // prove that the reader overwrites it even when it finds nothing.
        CopyText(st.QMgrPrefix, sizeof st.QMgrPrefix, "stale");
        sandbox::WriteFile("/var/mqm/mqs.ini", c.file);
        // A queue manager that is not listed is no refusal here: the reader goes on with empty
        // values. The refusal comes from the next step, when no qm.ini is found under the
        // resulting path.
        EXPECT_EQ(ProcessMQSiniFile(c.qmgr, ws.get(), &st), ReadResult::kGoOn) << c.what;
        EXPECT_STREQ(ws->found.QMgrPrefix, c.prefix) << c.what;
        EXPECT_STREQ(ws->found.QMgrDirectory, c.directory) << c.what;
        EXPECT_STREQ(ws->found.QMgrDataPath, c.dataPath) << c.what;
        EXPECT_EQ(ws->found.bStbyMode, c.stby) << c.what;
        // The result is kept twice, in ws->found for this call and in the instance state, and the
        // two must agree.
        EXPECT_STREQ(st.QMgrPrefix, c.prefix) << c.what;
        EXPECT_STREQ(st.QMgrDirectory, c.directory) << c.what;
        EXPECT_STREQ(st.QMgrDataPath, c.dataPath) << c.what;
    }
}

// MQXR_SEC_PARMS stands for a reason other than MQXR_INIT. Both lines are expected here, whereas a
// missing qm.ini is reported only at MQXR_INIT.
TEST_F(DiscoveryTest, MissingMqsIniRefusesAtEveryReasonWithItsLines) {
    std::remove("/var/mqm/mqs.ini");
    ws->call.lExitReason = MQXR_SEC_PARMS;
    EXPECT_EQ(ProcessMQSiniFile("QM1", ws.get(), state.get()), ReadResult::kRefused);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Connection refused, Specified file [/var/mqm/mqs.ini] was not found.",
                                                 "Connection refused, Reason: No such file or directory"}));
}

TEST_F(DiscoveryTest, TooLongMqsIniValueOfTheWantedStanzaRefuses) {
    // One slash and 299 letters make 300 characters, well over the limit of 254.
    std::string p300 = "/" + std::string(299, 'p');
    // Exactly the longest value accepted. One more letter, added in the table below, must refuse.
    std::string d254(254, 'd');
    // A long value of another queue manager does not matter.
    EXPECT_EQ(Mqs("QueueManager:\n Name=QMX\n Prefix=" + p300 + "\nQueueManager:\n Name=QM1\n Directory=" + d254 +
                  "\n"),
              ReadResult::kGoOn);
    // The full 254 characters must arrive uncut, which also shows that QMX's overlong Prefix= did
    // not stop the reading.
    EXPECT_STREQ(ws->found.QMgrDirectory, d254.c_str());

    struct Case {
        const char *key;
        std::string value;
        const char *line;
    } cases[] = {
        {"Prefix=", p300, "Connection refused, mqs.ini value Prefix= too long, max [254] was [300]"},
        {"Directory=", d254 + "d", "Connection refused, mqs.ini value Directory= too long, max [254] was [255]"},
        {"DataPath=", p300, "Connection refused, mqs.ini value DataPath= too long, max [254] was [300]"},
    };
    // Each file has a single overlong key in QM1's stanza, and the line must name that key with
    // its limit and its real length, for example 254 + 1 = 255 for Directory=.
    for (const auto &c : cases) {
        // Without a fresh log, a line from the case before could be taken for this one's.
        std::remove(LogFile().c_str());
        EXPECT_EQ(Mqs(std::string("QueueManager:\n Name=QM1\n ") + c.key + c.value + "\n"), ReadResult::kRefused) << c.key;
        EXPECT_TRUE(Has(c.line)) << c.key;
    }
}

// In this file Prefix= stands before Name=, so the reader has to take the value before it knows
// whether the stanza is the wanted one. The trace shows that order: "QmgrPrefix found" comes ahead
// of "Wanted qmgr found".
TEST_F(DiscoveryTest, MqsIniTraceOnInitOnly) {
    ws->set.lTraceLevel = 8;
    ASSERT_EQ(Mqs("QueueManager:\n Prefix=/var/mqm\n Name=QM1\n Directory=QM1\n"), ReadResult::kGoOn);
    // The whole list is compared, so a line added, dropped or moved in the reader's trace fails
    // here.
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "  ProcessMQSiniFile() Entered",
                           "    mqs.ini opened successful.",
                           "      Line read 4 QueueManager:",
                           "      Line read 4 Prefix=/var/mqm",
                           "      Now we have the queueManager token...",
                           "      QmgrPrefix found",
                           "      Line read 4 Name=QM1",
                           "    Wanted qmgr found",
                           "      Line read 4 Directory=QM1",
                           "      QmgrDirectory found",
                           "    Last qmgr....",
                           "    Resulting path: /var/mqm/qmgrs/QM1",
                           "    Resulting DataPath: ",
                           "  ProcessMQSiniFile() Done",
                       }));
    std::remove(LogFile().c_str());
    // The trace level is still 8. At MQXR_INIT_SEC only the entry and exit lines remain, and the
    // lines per file line and the resulting paths are left out.
    ws->call.lExitReason = MQXR_INIT_SEC;
    ASSERT_EQ(Mqs("QueueManager:\n Name=QM1\n DataPath=/d\n"), ReadResult::kGoOn);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"  ProcessMQSiniFile() Entered", "  ProcessMQSiniFile() Done"}));
}

// ---- qm.ini ----------------------------------------------------------------

TEST_F(DiscoveryTest, QmIniGivesMasterPathAndExitsDirectory) {
    struct Case {
        const char *what;
        const char *prefix, *directory, *dataPath;
        const char *qmIni, *content;
        const char *master, *exits;
    } cases[] = {
        {"prefix and directory", "/var/mqm", "QM!TWO", "", "/var/mqm/qmgrs/QM!TWO/qm.ini",
         "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n   ExitsDefaultPath64=/var/mqm/exits64\nLog:\n   "
         "LogPath=/var/mqm/log/QM!TWO/\n",
         "/var/mqm/qmgrs/QM!TWO/master", "/var/mqm/exits"},
        {"multi-instance data path wins", "/var/mqm", "QM1", "/var/mqm/ha/QM1", "/var/mqm/ha/QM1/qm.ini",
         "ExitPath:\n ExitsDefaultPath=/ha/exits\n", "/var/mqm/ha/QM1/master", "/ha/exits"},
        {"the 64-bit path only shows in the trace, in either order", "/var/mqm", "QM1", "", "/var/mqm/qmgrs/QM1/qm.ini",
         "ExitPath:\n ExitsDefaultPath64=/e64\n ExitsDefaultPath=/e\n", "/var/mqm/qmgrs/QM1/master", "/e"},
        {"keys of other stanzas, comments and indented comments are ignored", "/var/mqm", "QM1", "",
         "/var/mqm/qmgrs/QM1/qm.ini",
         "Service:\n ExitsDefaultPath=/wrong\nExitPath:\n   # ExitsDefaultPath=/old\n ExitsDefaultPath=/right\n"
         "Log:\n ExitsDefaultPath=/wrong\n",
         "/var/mqm/qmgrs/QM1/master", "/right"},
        {"no ExitPath: stanza", "/var/mqm", "QM1", "", "/var/mqm/qmgrs/QM1/qm.ini",
         "Log:\n LogPath=/x\nChannels:\n MaxChannels=200\n", "/var/mqm/qmgrs/QM1/master", ""},
    };
    // All cases share one ws, so every input field is set again each time. The order matters too:
    // the check after the loop relies on the last case leaving IniFilePath empty.
    for (const auto &c : cases) {
        CopyText(ws->found.QMgrPrefix, sizeof ws->found.QMgrPrefix, c.prefix);
        CopyText(ws->found.QMgrDirectory, sizeof ws->found.QMgrDirectory, c.directory);
        // Copied even when empty, because a data path left from the case before would win over
        // prefix and directory.
        CopyText(ws->found.QMgrDataPath, sizeof ws->found.QMgrDataPath, c.dataPath);
        // The file without an ExitPath: stanza must end with an empty path, so the reader has to
        // clear this value and not merely leave it alone.
        CopyText(ws->found.IniFilePath, sizeof ws->found.IniFilePath, "stale");
        EXPECT_EQ(Qm(c.qmIni, c.content), ReadResult::kGoOn) << c.what;
        EXPECT_STREQ(ws->found.MasterPath, c.master) << c.what;
        EXPECT_STREQ(ws->found.IniFilePath, c.exits) << c.what;
    }
    // Without an exits directory (the last case) the parameter file is
    // looked for in /.
    ws->set.lTraceLevel = 8;
    EXPECT_EQ(ConfigFile(), ReadResult::kGoOn);
    // The empty folder plus "/Tessaryn.ini" gives a name in the root directory. No such file is
    // there, and a missing parameter file lets the call go on.
    EXPECT_STREQ(ws->found.IniFileName, "/Tessaryn.ini");
}

TEST_F(DiscoveryTest, MissingQmIniRefusesWithLinesOnInitOnly) {
    // A queue manager that mqs.ini does not list.
    CopyText(ws->call.QMgrName, sizeof ws->call.QMgrName, "QM9");
    // QM9 is not in the file, so prefix and directory end up empty. The path built from them is ""
    // + /qmgrs/ + "" + /qm.ini, which explains the double slash in the expected line.
    ASSERT_EQ(Mqs(kMqsIni), ReadResult::kGoOn);
    ws->call.lExitReason = MQXR_INIT_SEC;
    // The name passed here does not choose the file. The path comes from ws->found, filled for QM9
    // just above.
    EXPECT_EQ(ProcessMQSiniFile_qm_ini("QM1", ws.get(), state.get()), ReadResult::kRefused);
    // At a reason other than MQXR_INIT the call is refused just the same, but without a line in
    // the log.
    EXPECT_TRUE(Texts().empty());
    ws->call.lExitReason = MQXR_INIT;
    EXPECT_EQ(ProcessMQSiniFile_qm_ini("QM1", ws.get(), state.get()), ReadResult::kRefused);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Connection refused, Specified file [/qmgrs//qm.ini] was not found.",
                                                 "Connection refused, Reason: No such file or directory"}));
}

TEST_F(DiscoveryTest, TooLongQmIniPathsRefuse) {
    // ExitsDefaultPath= up to 127 characters.
    CopyText(ws->found.QMgrPrefix, sizeof ws->found.QMgrPrefix, "/var/mqm");
    // Stays QM1 for the whole test. The table below relies on it for the ten characters of
    // "/qmgrs/QM1".
    CopyText(ws->found.QMgrDirectory, sizeof ws->found.QMgrDirectory, "QM1");
    // One slash and 126 letters make 127 characters, the longest accepted. The second file adds
    // one 'e' and must refuse.
    std::string e127 = "/" + std::string(126, 'e');
    EXPECT_EQ(Qm("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n ExitsDefaultPath=" + e127 + "\n"), ReadResult::kGoOn);
    // The value at the limit is kept in full.
    EXPECT_STREQ(ws->found.IniFilePath, e127.c_str());
    EXPECT_EQ(Qm("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n ExitsDefaultPath=" + e127 + "e\n"), ReadResult::kRefused);
    EXPECT_TRUE(Has("Connection refused, qm.ini value ExitsDefaultPath= too long, max [127] was [128]"));

    // The queue manager's path plus "/master" up to 255 characters (kept
    // under the private /tmp).
    struct Case {
        std::string prefix, dataPath;
        ReadResult rc;
    } cases[] = {
        {"/tmp/" + std::string(236, 'p'), "", ReadResult::kRefused},       // 241 + "/qmgrs/QM1" + "/master" = 258
        {"/tmp/" + std::string(233, 'p'), "", ReadResult::kGoOn},          // exactly 255
        {"/var/mqm", "/tmp/" + std::string(243, 'd'), ReadResult::kGoOn},  // 248 + 7 = 255
        {"/var/mqm", "/tmp/" + std::string(244, 'd'), ReadResult::kRefused},  // 256
    };
    for (const auto &c : cases) {
        CopyText(ws->found.QMgrPrefix, sizeof ws->found.QMgrPrefix, c.prefix.c_str());
        CopyText(ws->found.QMgrDataPath, sizeof ws->found.QMgrDataPath, c.dataPath.c_str());
        // Follows the reader's choice of folder, so that qm.ini really exists at the place it
        // opens. A refusal is then due to the length and not to a missing file.
        std::string base = c.dataPath.empty() ? c.prefix + "/qmgrs/QM1" : c.dataPath;
        EXPECT_EQ(Qm(base + "/qm.ini", "ExitPath:\n ExitsDefaultPath=/e\n"), c.rc) << base.size();
        // MasterPath is checked only after success, as nothing is promised about it after a
        // refusal.
        if (c.rc == ReadResult::kGoOn) {
            EXPECT_EQ(std::string(ws->found.MasterPath), base + "/master");
        }
    }
    // The log is not cleared between the cases, so the lines of the first refusal (258) and the
    // last (256) can both be checked after the loop.
    EXPECT_TRUE(Has("Connection refused, master file path (queue manager path + /master) too long, max [255] was [258]"));
    EXPECT_TRUE(Has("Connection refused, master file path (queue manager path + /master) too long, max [255] was [256]"));
}

TEST_F(DiscoveryTest, QmIniTrace) {
    ws->set.lTraceLevel = 8;
    CopyText(ws->found.QMgrPrefix, sizeof ws->found.QMgrPrefix, "/var/mqm");
    CopyText(ws->found.QMgrDirectory, sizeof ws->found.QMgrDirectory, "QM1");
    ASSERT_EQ(Qm("/var/mqm/qmgrs/QM1/qm.ini",
                 "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n   ExitsDefaultPath64=/var/mqm/exits64\nLog:\n"),
              ReadResult::kGoOn);
    // ExitsDefaultPath= and ExitsDefaultPath64= begin alike, so the reader must tell them apart by
    // what follows, and each gets its own "found" line. Log: ends the stanza, and the summary then
    // shows both paths.
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "  ProcessMQSiniFile_qm_ini() Entered",
                           "    Line read 1 ExitPath:",
                           "    Line read 1 ExitsDefaultPath=/var/mqm/exits",
                           "      ExitPath found",
                           "    Line read 1 ExitsDefaultPath64=/var/mqm/exits64",
                           "      ExitsDefaultPath64 found",
                           "    Line read 0 Log:",
                           "    Resulting ExitPath paths: /var/mqm/exits 64: /var/mqm/exits64",
                           "  ProcessMQSiniFile_qm_ini() Done",
                       }));
}

// ---- the parameter file --------------------------------------------------

TEST_F(DiscoveryTest, MissingParameterFileIsNoError) {
    // Makes the two Info lines visible so that they can be checked. A missing file goes on without
    // trace as well.
    ws->set.lTraceLevel = 8;
    CopyText(ws->found.IniFilePath, sizeof ws->found.IniFilePath, (dir + "/none").c_str());
    // Unlike mqs.ini and qm.ini, this file is optional.
    EXPECT_EQ(ConfigFile(), ReadResult::kGoOn);
    std::string name = dir + "/none/Tessaryn.ini";
    // The full name is stored even though the file does not exist, so later text can say where the
    // reader looked.
    EXPECT_STREQ(ws->found.IniFileName, name.c_str());
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Info: Tessaryn.ini [" + name + "] to look for.",
                                                 "Info: Tessaryn.ini [" + name +
                                                     "] was not found. (No such file or directory)"}));
}

// Only a regular file is read: a directory, a device that never ends or a
// pipe without a writer in the file's place refuses at once, both for the
// parameter file and for an FN= file, and never holds the call. A link to
// a file that is gone (an unmounted share) is no missing file either: its
// rules were meant to apply.
TEST_F(DiscoveryTest, ParameterFileThatIsNoRegularFileRefuses) {
    // A subfolder of its own lets every kind take the place of the same Tessaryn.ini without
    // touching files directly in dir.
    const std::string at = dir + "/x", ini = at + "/Tessaryn.ini";
    mkdir(at.c_str(), 0755);
    // make puts the object in the file's place and returns 0 on success, as mkdir, symlink and
    // mkfifo do. reason is the text expected in the second log line.
    struct Kind {
        const char *name;
        std::function<int()> make;
        const char *reason;
    } kinds[] = {
        {"directory", [&] { return mkdir(ini.c_str(), 0755); }, "Not a regular file"},
        {"endless device", [&] { return symlink("/dev/zero", ini.c_str()); }, "Not a regular file"},
        {"pipe", [&] { return mkfifo(ini.c_str(), 0644); }, "Not a regular file"},
        {"link to nothing", [&] { return symlink((dir + "/gone/Tessaryn.ini").c_str(), ini.c_str()); },
         "Symbolic link to a missing file"},
    };
    for (const Kind &kind : kinds) {
        // Clears what the kind before left behind. remove_all removes a symbolic link itself and
        // not its target, so /dev/zero and the like are not touched.
        std::filesystem::remove_all(ini);
        ASSERT_EQ(kind.make(), 0) << kind.name;
        CopyText(ws->found.IniFilePath, sizeof ws->found.IniFilePath, at.c_str());
        // Opening a pipe for reading normally waits for a writer, and /dev/zero has no end. A
        // reader that opened and read without checking the type would hang here instead of
        // failing.
        EXPECT_EQ(ConfigFile(), ReadResult::kRefused) << kind.name;
        EXPECT_TRUE(Has("Connection refused, Specified file [" + ini + "] could not be opened.")) << kind.name;
        EXPECT_TRUE(Has(std::string("Connection refused, Reason: ") + kind.reason)) << kind.name;
        EXPECT_EQ(Named((ini + ";").c_str()), ReadResult::kRefused) << kind.name;
        // The wording differs by route: for the same object the parameter file "could not be
        // opened", while the FN= file "was not found".
        EXPECT_TRUE(Has("Connection refused, Specified file [" + ini + "] was not found.")) << kind.name;
    }
    // The exits folder itself a link to a share that is gone.
    const std::string share = dir + "/share";
    // Opening a file below this link fails with the same error as a folder that does not exist.
    // The reader therefore has to look at the links along the path to tell this refusal from the
    // harmless case at the end of the test.
    ASSERT_EQ(symlink((dir + "/unmounted").c_str(), share.c_str()), 0);
    CopyText(ws->found.IniFilePath, sizeof ws->found.IniFilePath, share.c_str());
    EXPECT_EQ(ConfigFile(), ReadResult::kRefused);
    EXPECT_TRUE(Has("Connection refused, Specified file [" + share + "/Tessaryn.ini] could not be opened."));
    // A folder that is simply not there is a missing file.
    CopyText(ws->found.IniFilePath, sizeof ws->found.IniFilePath, (dir + "/nothing").c_str());
    // Going on here shows that the link check does not turn every missing folder into a refusal.
    EXPECT_EQ(ConfigFile(), ReadResult::kGoOn);
}

// A NUL byte hides the rest of its line from the interpreter, so the rule
// on it cannot be known: the file refuses, naming the line, wherever the
// byte stands. Bytes a text-mode read would treat specially (Ctrl-Z) are
// ordinary characters.
TEST_F(DiscoveryTest, LineWithANulByteMakesTheFileUnreadable) {
    const std::string nulFirst = std::string("Userids=alice;\n") + '\0' + "BlockUsers=mallory;\n";
    EXPECT_EQ(Ini(nulFirst), ReadResult::kRefused);
    EXPECT_TRUE(Has("Connection refused, Specified file [" + dir + "/Tessaryn.ini] could not be read."));
    EXPECT_TRUE(Has("Connection refused, Reason: line 2 holds a NUL byte"));
    // FN= files go through the same check.
    EXPECT_EQ(Fn(nulFirst), ReadResult::kRefused);
    EXPECT_TRUE(Has("Connection refused, Reason: line 2 holds a NUL byte"));

    const std::string nulInside = std::string("Userids=alice;") + '\0' + "x\nBlockUsers=mallory;\n";
    EXPECT_EQ(Ini(nulInside), ReadResult::kRefused);
    EXPECT_TRUE(Has("Connection refused, Reason: line 1 holds a NUL byte"));

    // Refused as an unknown tag and not as unreadable, so reading continues. The BlockUsers= line
    // after the Ctrl-Z still takes effect, as the next check shows.
    EXPECT_EQ(Ini("Userids=alice;\n\x1a\nBlockUsers=mallory;\n"), ReadResult::kRefused) << "Ctrl-Z is an unknown tag";
    EXPECT_STREQ(ws->set.BlockUsers, "mallory,") << "and no end of the file";
}

TEST_F(DiscoveryTest, RefusedLinesGive8AndEveryLineIsStillRead) {
    ws->read.bQMgrMatch = 0;  // left over: each file starts in effect
    ws->read.bApply = 0;
    // Both bad lines stand between two good ones. If the reader stopped at the first refusal,
    // BlockUsers would stay empty and the second error would go unreported.
    EXPECT_EQ(Ini("Userids=alice;\n"
                  "Bogus=1;\n"
                  "LogCycle=Maybe;\n"
                  "BlockUsers=mallory;\n"),
              ReadResult::kRefused);
    // The lists are stored with a comma after each entry in place of the line's ';', so "alice;"
    // becomes "alice,".
    EXPECT_STREQ(ws->set.Users, "alice,");
    EXPECT_STREQ(ws->set.BlockUsers, "mallory,");
    EXPECT_TRUE(Has("Error - Unknown Tag [Bogus=1;], connection refused"));
    EXPECT_TRUE(Has("Connection refused, LogCycle= invalid [Maybe]. Legal arguments are Y or N"));
    // A refusal belongs to one reading: the next file without bad lines goes on.
    EXPECT_EQ(Ini("Userids=bob;\n"), ReadResult::kGoOn);
}

// Only a '#' in column 1 or a fully empty line is passed over. A line that starts with a blank
// goes to the interpreter and is refused, even if it holds just blanks or a comment. Text after
// the closing ';' is accepted, but a carriage return there is not.
TEST_F(DiscoveryTest, WhichParameterFileLinesReachTheInterpreter) {
    struct Case {
        const char *line;
        ReadResult rc;
    } cases[] = {
        {"# comment in column 1\n", ReadResult::kGoOn},
        {"\n", ReadResult::kGoOn},
        {"#\n", ReadResult::kGoOn},
        {" # indented comment\n", ReadResult::kRefused},
        {"   \n", ReadResult::kRefused},
        {"Userids=a;\r\n", ReadResult::kRefused},
        {"Userids=a; trailing comment\n", ReadResult::kGoOn},
        {"Userids=a;", ReadResult::kGoOn},  // last line without a newline
    };
    // Every case is a file of one line, so the result belongs to that line alone.
    for (const auto &c : cases) EXPECT_EQ(Ini(c.line), c.rc) << c.line;
    // mqs.ini and qm.ini skip the indented comment.
    EXPECT_EQ(Mqs("QueueManager:\n  # Name=QM1\n Name=QM1\n Prefix=/p\n"), ReadResult::kGoOn);
    // The prefix is found only if the commented Name= was skipped and the real one after it was
    // read.
    EXPECT_STREQ(ws->found.QMgrPrefix, "/p");
}

// The reader takes at most 399 characters at a time. The rest of a longer line is interpreted as a
// line of its own, so it needs its own tag; that is why the second part also starts with
// Patterns=.
TEST_F(DiscoveryTest, LongLineIsReadAsTwoLinesTheFirstOf399) {
    // 399 characters: Patterns= and thirteen patterns; then 101 more.
    std::string first = "Patterns=", second = "Patterns=";
    // Nine characters of tag, 12 x 32 = 384 of patterns and the six of "bbbbb;" make 399.
    for (int i = 0; i < 12; ++i) first += std::string(31, 'a') + ",";
    first += "bbbbb;";
    // Nine characters of tag, 3 x 30 = 90 and the two of "c;" make 101, so both parts together
    // have 500.
    for (int i = 0; i < 3; ++i) second += std::string(29, 'c') + ",";
    second += "c;";
    ASSERT_EQ(first.size(), 399u);
    ASSERT_EQ(first.size() + second.size(), 500u);
    // Patterns= lines add to what is already there, so the list must be empty for an exact
    // comparison.
    ws->set.Patterns[0] = '\0';
    EXPECT_EQ(Ini(first + second + "\n"), ReadResult::kGoOn);
    // substr(9) drops "Patterns=" from each part. What remains is both lists joined in order.
    EXPECT_EQ(std::string(ws->set.Patterns), first.substr(9) + second.substr(9));

    // A line of exactly 399 characters and its newline: no extra line.
    ws->set.Patterns[0] = '\0';
    // The newline comes right after the 399th character, at the edge of what one read takes. The
    // following Patterns= line must still be seen as a line of its own.
    EXPECT_EQ(Ini(first + "\nPatterns=z;\n"), ReadResult::kGoOn);
    EXPECT_EQ(std::string(ws->set.Patterns), first.substr(9) + "z;");
}

// ---- FN= files ------------------------------------------------------------

TEST_F(DiscoveryTest, FnFileReplacesTheListsAndSkipsBlankLines) {
    // The three lists are filled beforehand because reading an FN= file starts them afresh.
    // Neither "scy" nor "old," may survive, and the FN= text itself must not remain as a pattern.
    CopyText(ws->set.Patterns, sizeof ws->set.Patterns, "FN=/x");
    CopyText(ws->set.Users, sizeof ws->set.Users, "scy");
    CopyText(ws->set.BlockUsers, sizeof ws->set.BlockUsers, "old,");
    // Left over from an earlier file that did not apply. The FN= file has to start in effect, or
    // its Userids= line would be ignored.
    ws->read.bApply = 0;
    // The line of four blanks is skipped here, while in the parameter file a line of blanks
    // refuses.
    EXPECT_EQ(Fn("# FN file\n"
                 "\n"
                 "    \n"
                 "Userids=bob;\n"),
              ReadResult::kGoOn);
    EXPECT_STREQ(ws->set.Users, "bob,");
    EXPECT_STREQ(ws->set.BlockUsers, "");
    EXPECT_STREQ(ws->set.Patterns, "*;");  // no Patterns= line: every connection name passes

    // QMGR=OTHER does not match this queue manager, so the second Patterns= line is left out. It
    // is not an error, and the reading still goes on.
    EXPECT_EQ(Fn("Patterns=10.1.*;\nQMGR=OTHER;\nPatterns=10.9.*;\n"), ReadResult::kGoOn);
    EXPECT_STREQ(ws->set.Patterns, "10.1.*;");
}

TEST_F(DiscoveryTest, FnFileRefusals) {
    // At this level the "Opening file" line is written, which shows whether a refusal came before
    // or after the attempt to open.
    ws->set.lTraceLevel = 2;
    CopyText(ws->set.Patterns, sizeof ws->set.Patterns, "FN=/var/mqm/exits/chl.ini");
    // Without the closing ';' the end of the name is unknown. The call is refused before any file
    // is opened, so the log holds no "Opening file" line.
    EXPECT_EQ(Named("/var/mqm/exits/chl.ini"), ReadResult::kRefused);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "Connection refused, invalid file name pattern specified: FN=<filename...>; "
                           "[FN=/var/mqm/exits/chl.ini], trailing ';' missing."}));

    std::remove(LogFile().c_str());
    // Leading semicolons are skipped and the name ends at the next one, so "-d" is no part of it.
    // A missing FN= file refuses, while a missing parameter file does not.
    EXPECT_EQ(Named(";;/var/mqm/none.ini;-d"), ReadResult::kRefused);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Opening file [/var/mqm/none.ini]",
                                                 "Connection refused, Specified file [/var/mqm/none.ini] was not found.",
                                                 "Connection refused, Reason: No such file or directory"}));

    std::remove(LogFile().c_str());
    // One slash and 300 letters make the 301 characters reported. The ';' is not counted.
    std::string longName = "/" + std::string(300, 'n') + ";";
    EXPECT_EQ(Named(longName.c_str()), ReadResult::kRefused);
    EXPECT_TRUE(Has("Connection refused, FN= file name too long, max [255] was [301]"));

    // A refused line refuses the file; the lines after it still count.
    EXPECT_EQ(Fn("Userids=a;\nBogus;\nBlockUsers=b;\n", ";-d"), ReadResult::kRefused);
    // The unknown tag stood before this rule, so the value proves that reading went on after the
    // refusal.
    EXPECT_STREQ(ws->set.BlockUsers, "b,");
}

// ---- the SCYDATA user list -----------------------------------------------

TEST_F(DiscoveryTest, CopyUsers) {
    // users is the whole list expected after the call. The names end at the next ';' or at the end
    // of the text, leading semicolons are skipped, and unlike a Userids= line no comma is added at
    // the end.
    struct Case {
        std::string text;
        ReadResult rc;
        const char *users;
    } cases[] = {
        {"userids=alice,bob;-d", ReadResult::kGoOn, "alice,bob"},
        {"userids=;;carol;", ReadResult::kGoOn, "carol"},
        {"userids=dave", ReadResult::kGoOn, "dave"},
        {"userids=", ReadResult::kGoOn, "before"},
        {"userids=;;", ReadResult::kGoOn, "before"},
        {"userids=" + std::string(5000, 'u'), ReadResult::kRefused, "before"},
    };
    for (const auto &c : cases) {
        // "before" shows whether the list was touched. An empty user list keeps the old one, and a
        // list too long to fit is refused without copying a part of it.
        CopyText(ws->set.Users, sizeof ws->set.Users, "before");
        // Only the first 40 characters go into a failure message, as the last case is over 5000
        // characters long.
        EXPECT_EQ(CopyUsers(c.text.c_str(), ws.get()), c.rc) << c.text.substr(0, 40);
        EXPECT_STREQ(ws->set.Users, c.users) << c.text.substr(0, 40);
    }
}

}  // namespace
