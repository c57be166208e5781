// The log writer: level rule, file names, fallback, syslog, names, dump.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sandbox.h"
#include "ws_fixture.h"

using LogTest = WorkStorageTest;

// A line is written when its level is not above lTraceLevel: trace 2 keeps L0, L1 and L2 and drops
// L3 and L8. Level 0 is written even at trace 0.
TEST_F(LogTest, LevelRule) {
    struct Case {
        int trace;
        std::vector<std::string> written;
    } cases[] = {
        {0, {"L0"}},
        {1, {"L0", "L1"}},
        {2, {"L0", "L1", "L2"}},
        {3, {"L0", "L1", "L2", "L3"}},
        {8, {"L0", "L1", "L2", "L3", "L8"}},
    };
    for (const auto &c : cases) {
        // googletest has already run SetUp once for the test. It runs again for each case because
        // the whole log is compared, so lines left by the case before would count as written by
        // this one.
        SetUp();
        ws->set.lTraceLevel = c.trace;
        for (int level : {0, 1, 2, 3, 8}) LogData(level, ("L" + std::to_string(level)).c_str(), ws.get());
        EXPECT_EQ(Texts(), c.written) << "trace level " << c.trace;
    }
}

TEST_F(LogTest, LineFormat) {
    // The text holds printf conversions on purpose: LogData must take it as plain data, so the
    // percent signs come out as they went in.
    LogData(0, "100% sure %s %n", ws.get());
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // 2026-12-21|07:49:20|12345|text: date, time, thread id of at least 5.
    int y, mo, d, h, mi, s;
    long tid;
    char text[64] = "";
    // A result of 8 means that every field was found. %ld skips the blanks that pad a short thread
    // id, and %63 leaves room for the NUL in text[64].
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "%4d-%2d-%2d|%2d:%2d:%2d|%ld|%63[^\n]", &y, &mo, &d, &h, &mi, &s, &tid, text), 8);
    EXPECT_EQ(lines[0][4], '-');
    // Date (10), bar, time (8) and bar take 20 characters, so the thread field starts at index 20.
    // Thread 42 would read as three blanks, "42" and the bar at index 5 of the field.
    EXPECT_EQ(lines[0].substr(20, 6).find('|'), 5u);  // "%5ld|"
    EXPECT_EQ(tid, plat::ThreadId());
    EXPECT_STREQ(text, "100% sure %s %n");

    ws->set.bIncQMgr = 1;
    CopyText(ws->set.QMgrShortName, sizeof ws->set.QMgrShortName, "QM1");
    LogData(0, "with name", ws.get());
    // The name goes between the thread field and the text. Both calls append to one file, so this
    // line is the second.
    EXPECT_NE(Lines().at(1).find("|QM1|with name"), std::string::npos);
}

TEST_F(LogTest, ControlCharactersCannotSplitOrForgeLines) {
    // Each control character is replaced by one '?', so the length stays the same: the newline
    // after "bob" gives one, and CR, ESC and DEL at the end give three. The bars are ordinary text
    // and stay.
    LogData(0, "user [bob\n2026-01-01|00:00:00|    1|Connection accepted\r\x1b\x7f]", ws.get());
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0]), "user [bob?2026-01-01|00:00:00|    1|Connection accepted???]");
}

// lLogFormat is a set of bits that add parts to the name: 16 the queue manager, 2 the date, 4 the
// channel, 8 the user id. The parts are joined by '_' in a fixed order, so 1 | 16 | 2 puts QM1
// before the date. bNoLogFileName leaves out the leading "Tessaryn_", bNoLogCycle leaves out
// "001", and the path gets a slash at either end where it lacks one.
TEST_F(LogTest, FileNames) {
    char date[16];
    std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
    struct Case {
        const char *logPath;
        int format;
        int noFileName;
        int noCycle;
        const char *remUid;
        std::string expected;
    } cases[] = {
        {"/var/mqm/exits/", 1, 0, 0, "", "/var/mqm/exits/Tessaryn001.log"},
        {"/var/mqm/exits/", 1, 0, 1, "", "/var/mqm/exits/Tessaryn.log"},
        {"var/log", 1, 0, 0, "", "/var/log/Tessaryn001.log"},
        {"/x", 1 | 16 | 2, 0, 0, "", std::string("/x/Tessaryn_QM1_") + date + "001.log"},
        {"/x", 1 | 16 | 2, 1, 0, "", std::string("/x/QM1_") + date + "001.log"},
        {"/x", 4, 0, 0, "", "/x/Tessaryn_APP1.SVRCONN001.log"},
        {"/x", 8, 0, 0, "app1", "/x/Tessaryn_app1001.log"},
        {"/x", 8, 0, 0, "", "/x/Tessaryn_001.log"},
        // A user id cannot leave the log directory.
        {"/x", 8, 0, 0, "../../etc/x", "/x/Tessaryn__._.._etc_x001.log"},
        {"/x", 8, 1, 0, ".hidden", "/x/_hidden001.log"},
        {"/x", 8, 0, 0, "a b\\c:d@e", "/x/Tessaryn_a_b_c_d@e001.log"},
    };
    for (const auto &c : cases) {
        // All cases share one work storage, so every field a case names is set again here, empty
        // values included; otherwise the user id of one case would reach the next.
        CopyText(ws->set.LogPath, sizeof ws->set.LogPath, c.logPath);
        ws->set.lLogFormat = c.format;
        ws->set.bNoLogFileName = c.noFileName;
        ws->set.bNoLogCycle = c.noCycle;
        CopyText(ws->log.LogNameChannel, sizeof ws->log.LogNameChannel, "APP1.SVRCONN");
        CopyText(ws->conn.RemUID, sizeof ws->conn.RemUID, c.remUid);
        char out[kPathBufSize];
        EXPECT_EQ(std::string(GenerateLogFileName(out, ws.get())), c.expected) << c.logPath << " " << c.format;
    }
}

TEST_F(LogTest, ChannelAndQueueManagerPartsStayInTheLogDirectory) {
    CopyText(ws->set.LogPath, sizeof ws->set.LogPath, "/x/");
    ws->set.lLogFormat = 4 | 16;
    // The blanks around the name are dropped before unfit characters are replaced. Of "../QM/1"
    // the leading dot and both slashes become '_', giving "_._QM_1"; a dot further in stays. The
    // queue manager comes before the channel, each after its own '_', hence the double underscores
    // in the result.
    CopyText(ws->call.QMgrName, sizeof ws->call.QMgrName, " ../QM/1 ");
    CopyText(ws->log.LogNameChannel, sizeof ws->log.LogNameChannel, "../A/B");
    char out[kPathBufSize];
    EXPECT_STREQ(GenerateLogFileName(out, ws.get()), "/x/Tessaryn__._QM_1__._A_B001.log");
}

// The file name without its directory is held to 63 characters, and the cut falls on the parts
// before the ending. "001.log" takes 7, so 56 characters are left for the name, queue manager and
// channel together.
TEST_F(LogTest, LongNamePartKeepsCycleNumberAndExtension) {
    CopyText(ws->set.LogFileName, sizeof ws->set.LogFileName, std::string(63, 'F').c_str());
    ws->set.lLogFormat = 1 | 4 | 16;
    CopyText(ws->log.LogNameChannel, sizeof ws->log.LogNameChannel, "CHANNEL");
    CopyText(ws->set.LogPath, sizeof ws->set.LogPath, "/x/");
    char out[kPathBufSize];
    std::string name = std::string(GenerateLogFileName(out, ws.get())).substr(3);
    EXPECT_EQ(name.size(), 63u);
    EXPECT_EQ(name.substr(name.size() - 7), "001.log");
}

TEST_F(LogTest, FallbackFileGetsNoticeOnceThenLinesWithoutThread) {
    const std::string fallback = "/var/mqm/exits/Tessaryn.log";
    // The lines are counted exactly below, so a file left by an earlier run has to go first.
    std::remove(fallback.c_str());
    CopyText(ws->set.LogPath, sizeof ws->set.LogPath, "/no/such/dir/");
    LogData(0, "first", ws.get());
    LogData(0, "second", ws.get());
    auto lines = SplitLines(ReadAll(fallback));
    // The notice comes first, then the two texts. The second call adds no notice because
    // bLogOpenFailed is set by then.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("|Tessaryn failed to open the specified logfile [/no/such/dir/Tessaryn001.log], used "
                            "default. Reason: No such file or directory"),
              std::string::npos);
    EXPECT_EQ(lines[0].find('|'), 10u);
    EXPECT_EQ(lines[1].substr(20), "first");  // date|time|text: no thread field
    EXPECT_EQ(lines[2].substr(20), "second");

    // A new call (new work storage) writes the notice again.
    ws->log.bLogOpenFailed = 0;
    LogData(0, "third", ws.get());
    // Three lines were there already; the cleared flag brings one more notice, and "third" makes
    // five.
    EXPECT_EQ(SplitLines(ReadAll(fallback)).size(), 5u);
    std::remove(fallback.c_str());
}

// A log file is opened before the log lock and written under it: the
// write goes through that open only while the name still holds the file,
// so that a file a cycle renamed meanwhile takes no line meant for the file
// at the name now, and what is at the name now gets AppendFile's checks.
TEST_F(LogTest, AFileOpenedAheadTakesNoLineOnceItsNameHoldsAnother) {
    const std::string at = "/tmp/ahead.log", moved = "/tmp/ahead002.log", other = "/tmp/elsewhere.log";
    enum Change { kNone, kRenamed, kRenamedAndMadeAnew, kLinkPlanted, kSecondName };
    struct Case {
        const char *what;
        Change change;
        int answer;
        std::string atName;  // what the name holds afterwards
    } cases[] = {
        {"name unchanged", kNone, 0, "old\nline\n"},
        {"renamed by a cycle", kRenamed, 0, "line\n"},
        {"renamed, a new file made at the name", kRenamedAndMadeAnew, 0, "new\nline\n"},
        {"renamed, a link planted at the name", kLinkPlanted, plat::kLinkNotFollowed, ""},
        {"a second name given to the file", kSecondName, plat::kOtherHardLinks, "old\n"},
    };
    for (const Case &c : cases) {
        // The cases leave files behind that would break the next one: link() fails when its new
        // name exists, and a symbolic link still at the name could lead the setup write into its
        // target. remove() takes away the link itself, not what it points to.
        for (const std::string &f : {at, moved, other}) std::remove(f.c_str());
        ASSERT_TRUE(sandbox::WriteFile(at, "old\n")) << c.what;
        chmod(at.c_str(), 0660);
        plat::AheadFile file;
        // The open comes before every change below, which stand for what another process may do
        // between the open and the write.
        ASSERT_EQ(plat::OpenAhead(at.c_str(), &file), 0) << c.what;
        // A rename leaves the open descriptor on the same file, now under the moved name, so a
        // write that trusted the descriptor alone would end up there.
        if (c.change != kNone && c.change != kSecondName) {
            ASSERT_EQ(rename(at.c_str(), moved.c_str()), 0) << c.what;
        }
        if (c.change == kRenamedAndMadeAnew) {
            ASSERT_TRUE(sandbox::WriteFile(at, "new\n")) << c.what;
            chmod(at.c_str(), 0660);
        }
        if (c.change == kLinkPlanted) {
            ASSERT_TRUE(sandbox::WriteFile(other, "")) << c.what;
            ASSERT_EQ(symlink(other.c_str(), at.c_str()), 0) << c.what;
        }
        if (c.change == kSecondName) {
            // The name still holds the opened file, but its link count is now 2. AppendOpened
            // refuses this too and leaves the content as it was.
            ASSERT_EQ(link(at.c_str(), moved.c_str()), 0) << c.what;
        }
        // After a plain rename nothing is at the name, so the append makes a new file that holds
        // just this line. The length 5 leaves out the NUL.
        EXPECT_EQ(plat::AppendOpened(&file, at.c_str(), "line\n", 5), c.answer) << c.what;
        EXPECT_EQ(plat::CloseAhead(&file), 0) << c.what;
        // The descriptor is reset whatever AppendOpened answered, so the structure never keeps a
        // number that the system may hand out again.
        EXPECT_EQ(file.fd, -1) << c.what;
        if (c.change == kLinkPlanted) {
            // Reading by the name would follow the link, so the target is read directly: it must
            // still be empty.
            EXPECT_EQ(sandbox::ReadFile(other), "") << c.what;
        } else {
            EXPECT_EQ(sandbox::ReadFile(at), c.atName) << c.what;
        }
        if (c.change != kNone) {
            EXPECT_EQ(sandbox::ReadFile(moved), "old\n") << c.what << ": the file moved away";
        }
    }
    for (const std::string &f : {at, moved, other}) std::remove(f.c_str());
}

namespace {
// Datagrams received on the sandbox's /dev/log since the last call.
std::vector<std::string> SyslogReceived() {
    std::vector<std::string> out;
    int s = sandbox::DevLogSocket();
    pollfd p{s, POLLIN, 0};
    // Each wait lasts up to 100 ms, so the call returns once the socket has been quiet that long.
    // A negative socket gives an empty result, and one recv takes one datagram.
    while (s >= 0 && poll(&p, 1, 100) > 0) {
        char buf[2048];
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.emplace_back(buf, static_cast<size_t>(n));
    }
    return out;
}
}  // namespace

TEST_F(LogTest, SyslogRouting) {
    ASSERT_GE(sandbox::DevLogSocket(), 0);
    // Datagrams sent by earlier tests are dropped here so that the counts below cover this test
    // alone.
    SyslogReceived();

    ws->set.lLogDestination = 2;  // system log only
    LogData(0, "only to syslog\n", ws.get());
    auto got = SyslogReceived();
    ASSERT_EQ(got.size(), 1u);
    // <facility*8+priority>: LOG_DAEMON|LOG_INFO = 30; ident with the pid.
    EXPECT_EQ(got[0].rfind("<30>", 0), 0u) << got[0];
    // The newline at the end of the text arrives as '?', so the replacement of control characters
    // holds for the system log too.
    EXPECT_NE(got[0].find("Tessaryn[" + std::to_string(getpid()) + "]: only to syslog?"), std::string::npos) << got[0];
    struct stat st;
    EXPECT_NE(stat(LogFile().c_str(), &st), 0) << "no file is written with system log only";

    ws->set.lLogDestination = 3;  // both
    ws->set.lSysLogFacility = plat::kLogUser;
    ws->set.lSysLogPriority = plat::kLogErr;
    LogData(0, "to both", ws.get());
    got = SyslogReceived();
    ASSERT_EQ(got.size(), 1u);
    // Facility 1 (user) times 8 plus priority 3 (error) gives 11.
    EXPECT_EQ(got[0].rfind("<11>", 0), 0u) << got[0];
    EXPECT_EQ(got[0].find('|'), std::string::npos) << "no date, time or thread of our own";
    // The first text is absent because it went out while the destination was the system log alone.
    EXPECT_EQ(Texts(), std::vector<std::string>{"to both"});

    ws->set.lTraceLevel = 0;
    LogData(2, "filtered before routing", ws.get());
    EXPECT_TRUE(SyslogReceived().empty());
}

TEST_F(LogTest, ASinkTakesTheLinesInsteadOfFileAndSystemLog) {
    ASSERT_GE(sandbox::DevLogSocket(), 0);
    SyslogReceived();
    LogCapture capture;
    ws->log.pLogSink = &capture;
    // Both destinations are switched on, so their silence below can come only from the sink.
    ws->set.lLogDestination = 3;
    ws->set.lTraceLevel = 2;
    // The carriage return reaches the sink unchanged, unlike in the file and the system log, where
    // it would be a '?'.
    LogData(0, "decided\r", ws.get());
    LogData(2, "traced", ws.get());
    LogData(3, "above the trace level", ws.get());
    LogFmt(1, ws.get(), "formatted %d", 7);
    // The level rule still holds; the texts come as the exit made them.
    EXPECT_EQ(capture.texts, (std::vector<std::string>{"decided\r", "traced", "formatted 7"}));
    EXPECT_EQ(capture.levels, (std::vector<int>{0, 2, 1}));
    struct stat st;
    EXPECT_NE(stat(LogFile().c_str(), &st), 0) << "no file is written";
    EXPECT_NE(stat(plat::kFallbackLog, &st), 0) << "nor the fallback file";
    EXPECT_TRUE(SyslogReceived().empty()) << "nor the system log";

    // The exit's own work storage starts without one.
    InitEmerg(ws.get());
    EXPECT_EQ(ws->log.pLogSink, nullptr);
}

// Values in the gaps of a table get the "Unknown" text as well: exit response -7 lies between the
// known -1 and -8. One function pointer type fits all the name functions, so a single table can
// drive them.
TEST(Names, Tables) {
    struct Case {
        const char *(*fn)(long);
        long value;
        const char *name;
    } cases[] = {
        {ExitReasonName, 11, "MQXR_INIT"},         {ExitReasonName, 13, "MQRX_MSG"},
        {ExitReasonName, 16, "MQXR_INIT_SEC"},     {ExitReasonName, 29, "MQXR_SEC_PARMS"},
        {ExitReasonName, 20, "Unknown ExitReason"}, {ExitIdName, 11, "MQXT_CHANNEL_SEC_EXIT"},
        {ExitIdName, 16, "MQXT_CHANNEL_AUTO_DEF_EXIT"}, {ExitIdName, 10, "Unknown ExitID"},
        {ChannelTypeName, 7, "MQCHT_SVRCONN"},     {ChannelTypeName, 5, "Unknown ChannelType"},
        {ChannelTypeName, 9, "MQCHT_CLUSSDR"},     {ExitResponseName, -1, "MQXCC_SUPPRESS_FUNCTION"},
        {ExitResponseName, -7, "Unknown ExitResponse"}, {ExitResponseName, -8, "MQXCC_FAILED"},
        {AuthenticationTypeName, 1, "MQCSP_AUTH_USER_ID_AND_PWD"}, {AuthenticationTypeName, 2, "Unknown AuthenticationType"},
    };
    for (const auto &c : cases) EXPECT_STREQ(c.fn(c.value), c.name) << c.value;
}

// rlnts gives the length of a fixed-width field without its trailing blanks: 3 for "CH1" padded to
// 20, and 0 for a field of blanks. A negative length or a null pointer also gives 0.
TEST(Names, Rlnts) {
    EXPECT_EQ(rlnts(20, "CH1                 "), 3);
    EXPECT_EQ(rlnts(20, "                    "), 0);
    EXPECT_EQ(rlnts(4, "a\t  "), 2);  // only blanks count
    EXPECT_EQ(rlnts(-3, "abc"), 0);
    EXPECT_EQ(rlnts(3, nullptr), 0);
}

// The line's numbers and the file names are put together without printf;
// they must read exactly as printf would have written them, also when cut.
TEST(Names, DecimalsAndJoinsReadAsPrintfWould) {
    // LONG_MIN has no positive counterpart in a long, so it shows whether the digits are made
    // without overflow.
    const long values[] = {0, 7, 42, 999, 2026, 12345, 123456, -5, -12345, LONG_MIN, LONG_MAX};
    for (long v : values)
        for (int width : {0, 2, 4, 5})
            for (char fill : {'0', ' '})
                for (size_t size : {size_t{3}, size_t{6}, size_t{32}}) {
                    char want[32], got[32] = "ab";
                    // With '0' the sign comes before the fill, with a blank after it: -5 at width
                    // 4 reads "-005" or "  -5".
                    std::snprintf(want, sizeof want, fill == '0' ? "ab%0*ld" : "ab%*ld", width, v);
                    // This cuts the expected text as a buffer of that size would: size 6 turns
                    // "ab12345" into "ab123", and size 3 leaves just "ab".
                    want[size - 1] = '\0';
                    // The result is the length that is really in the buffer, not the length the
                    // full text would have had, as snprintf returns.
                    EXPECT_EQ(AppendDecimal(got, 2, size, v, width, fill), std::strlen(want));
                    EXPECT_STREQ(got, want) << v << " " << width << " '" << fill << "' " << size;
                }
    char out[8];
    // The null part is skipped. The rest is 14 characters, of which 7 and the NUL fit into the 8
    // bytes.
    EXPECT_EQ(JoinText(out, sizeof out, {"/var", nullptr, "/mqm", "/exits"}), 7u);
    EXPECT_STREQ(out, "/var/mq");
    EXPECT_EQ(JoinText(out, sizeof out, {}), 0u);
    EXPECT_STREQ(out, "");
}

// A dump writes one line for each 16 bytes or part of them: 16, 5, 17 and 0 bytes give 1, 1, 2 and
// 0 lines, four in all.
TEST_F(LogTest, HexDump) {
    HexDump("ABCDEFGHIJKLMNOP", 16, ws.get());
    HexDump("abcde", 5, ws.get());
    // The array's closing NUL is the 17th byte dumped; it alone makes the second line, which
    // therefore starts with 00.
    char bytes[17] = "0123456789abcdef";
    bytes[3] = '\x01';
    HexDump(bytes, 17, ws.get());
    HexDump(bytes, 0, ws.get());
    auto t = Texts();
    ASSERT_EQ(t.size(), 4u);
    char addr[32];
    std::snprintf(addr, sizeof addr, "%08llX", reinterpret_cast<unsigned long long>("ABCDEFGHIJKLMNOP"));
    // The first 58 characters are fixed: 2 for " >", 35 for four groups of 8 digits with blanks
    // between, 2 after the digits, and 19 for the text between its bars and the blank after it.
    // What follows is left out of the comparison.
    EXPECT_EQ(t[0].substr(0, 58), " >41424344 45464748 494A4B4C 4D4E4F50< |ABCDEFGHIJKLMNOP| ");
    EXPECT_EQ(t[1].substr(0, 58), " >61626364 65<                         |abcde           | ");
    EXPECT_EQ(t[1].substr(t[1].size() - 7), "(+0000)");
    // The text column starts at 39 on every line, as short lines are padded. Byte 3, set to 0x01,
    // shows as a dot.
    EXPECT_EQ(t[2].substr(39, 19), "|012.456789abcdef| ");
    // The offset at the end is hexadecimal: the second line starts at byte 16, written 0010.
    EXPECT_EQ(t[3].substr(t[3].size() - 7), "(+0010)");
    EXPECT_EQ(t[3].substr(0, 4), " >00");
}
