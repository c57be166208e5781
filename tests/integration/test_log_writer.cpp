// The log writer through the built module, tried as an attacker and a
// careless administrator would: what stands at the log file's name (a pipe,
// a folder, a planted link), a full disk, a log that is also a file the
// exit reads, names that carry Unicode line breaks, the host's own system
// log, and the stack of a small agent thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "module_fixture.h"
#include "sandbox.h"

using namespace tsrn_sim;
namespace fs = std::filesystem;

namespace {

const std::string kAccept = "Connection accepted, Channel [CH] ConName [10.1.2.3] Flags [IQNiL=0] User [APP1]";
const std::string kClose = "Channel closed [CH] Connection Name [10.1.2.3]";
const std::string kFallback = "/var/mqm/exits/Tessaryn.log";
const std::vector<MQLONG> kAllOk = {0, 0, 0, 0};

std::string Notice(const std::string &path, const std::string &reason) {
    return "Tessaryn failed to open the specified logfile [" + path + "], used default. Reason: " + reason;
}

// A whole life's lines where the notice comes once per call: before the
// accept line (INIT_SEC) and before the close line (TERM).
std::vector<std::string> WithNotices(const std::string &notice) { return {notice, kAccept, notice, kClose}; }

// The lines of a file with their "date|time|" fields taken off (the
// fallback file writes no thread field).
std::vector<std::string> FallbackTexts(const std::string &path = kFallback) {
    std::vector<std::string> out;
    std::string content = sandbox::ReadFile(path), line;
    for (char c : content) {
        if (c != '\n') {
            line += c;
            continue;
        }
        out.push_back(line.size() > 20 && line[10] == '|' && line[19] == '|' ? line.substr(20) : "<no stamp> " + line);
        line.clear();
    }
    return out;
}

// The texts of the system-log lines that arrived since the last look:
// what follows "Tessaryn[pid]: " (or the host's own ident), whole lines of
// other senders.
std::vector<std::string> SystemLogTexts(const std::string &ident = "Tessaryn") {
    std::vector<std::string> out;
    const std::string tag = ident + "[" + std::to_string(getpid()) + "]: ";
    for (const std::string &l : sandbox::TakeDevLogLines()) {
        size_t at = l.find(tag);
        out.push_back(at == std::string::npos ? l : l.substr(at + tag.size()));
    }
    return out;
}

// A small file system of its own (tmpfs of the given size) mounted over a
// folder for as long as the object lives.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string &where, const std::string &size) : where_(where) {
        fs::create_directories(where);
        mounted_ = mount("tsrn-small", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills what is left with a file of whole pages, until the disk is full.
    void Fill() const {
        int fd = open((where_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> page(4096, 'f');
        while (write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
        }
        close(fd);
    }

private:
    std::string where_;
    bool mounted_ = false;
};

class LogWriterTest : public ModuleTest {
protected:
    void SetUp() override {
        ClearVarMqm();
        Write("/var/mqm/mqs.ini", "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n");
        Write("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n");
        Ini("# log writer tests\n");
        StartChannel();
        // System-log lines are kept as they arrive, so none is lost to a
        // full socket between two looks.
        sandbox::StartDevLogDrain(true);
        sandbox::TakeDevLogLines();
        watch.Restart();
    }

    std::vector<MQLONG> Play(const std::vector<MQLONG> &sequence = DefaultSequence()) {
        std::unique_ptr<Instance> in = NewInstance();
        std::vector<MQLONG> out;
        for (MQLONG r : sequence) out.push_back(in->Call(r).response);
        return out;
    }
};

// ---- what stands at the log file's name -------------------------------------------------

// Plays a life while a watchdog stands by: should the exit hang in the
// open of a pipe, the watchdog opens the pipe's other end after a while, so
// the test fails instead of hanging. Returns whether it had to.
bool PlayGuarded(const std::function<void()> &play, const std::string &pipe) {
    std::mutex m;
    std::condition_variable done;
    bool finished = false, rescued = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(m);
        if (done.wait_for(hold, std::chrono::seconds(20), [&] { return finished; })) return;
        rescued = true;
        const int fd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        done.wait(hold, [&] { return finished; });
        if (fd >= 0) close(fd);
    });
    play();
    {
        std::lock_guard<std::mutex> hold(m);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    return rescued;
}

TEST_F(LogWriterTest, PipeOrFolderAtTheLogNameIsAFailedOpen) {
    struct Case {
        const char *file;
        const char *log;
        const char *what;  // "fifo", "fifo with reader", "folder"
        const char *reason;
    } cases[] = {
        {"", "/var/mqm/exits/Tessaryn001.log", "fifo", "No such device or address"},
        {"LogFormat=U;\n", "/var/mqm/exits/Tessaryn_evil001.log", "fifo", "No such device or address"},
        {"", "/var/mqm/exits/Tessaryn001.log", "fifo with reader", "Not a regular file"},
        {"", "/var/mqm/exits/Tessaryn001.log", "folder", "Is a directory"},
    };
    for (const Case &c : cases) {
        SetUp();
        ch.remoteUser = "evil";
        Ini(c.file);
        const std::string what = c.what;
        int reader = -1;
        if (what == "folder") {
            ASSERT_TRUE(fs::create_directory(c.log));
        } else {
            ASSERT_EQ(mkfifo(c.log, 0666), 0) << c.log;
            if (what == "fifo with reader") reader = open(c.log, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        std::vector<MQLONG> responses;
        EXPECT_FALSE(PlayGuarded([&] { responses = Play(); }, c.log)) << what << ": the log open blocked";
        if (reader >= 0) {
            char byte;
            EXPECT_EQ(read(reader, &byte, 1), 0) << "nothing was written into the pipe";
            close(reader);
        }
        EXPECT_EQ(responses, kAllOk) << what << " " << c.file;
        std::vector<std::string> fb = FallbackTexts();
        ASSERT_EQ(fb.size(), 4u) << what << " " << c.file;
        EXPECT_EQ(fb[0], Notice(c.log, c.reason)) << what;
        EXPECT_EQ(fb[1].rfind("Connection accepted, Channel [CH]", 0), 0u) << fb[1];
        EXPECT_EQ(fb[3], kClose);
    }
}

// With LogPath= in a shared sticky folder another user can plant the log
// file before the exit makes it (or after a cycle moved it on), writable by
// anyone: the audit lines would be theirs to change or remove. A file at
// the log's name that belongs to another user, or that others may write,
// takes no line; the lines go to the fallback file after its notice.
TEST_F(LogWriterTest, ALogFileOfAnotherUserOrWritableByOthersTakesNoLine) {
    struct Case {
        const char *what;
        uid_t owner;
        mode_t mode;
    } cases[] = {
        {"planted by another user", 4243, 0666},
        {"planted by another user, not writable by others", 4243, 0644},
        {"ours, writable by others", 0, 0666},
    };
    const std::string log = "/tmp/shared/Tessaryn001.log";
    for (const Case &c : cases) {
        SetUp();
        std::error_code ec;
        fs::remove_all("/tmp/shared", ec);
        ASSERT_EQ(mkdir("/tmp/shared", 01777), 0);
        ASSERT_EQ(chmod("/tmp/shared", 01777), 0);
        Ini("LogPath=/tmp/shared;\n");
        Write(log, "planted\n");
        ASSERT_EQ(chown(log.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(log.c_str(), c.mode), 0);
        EXPECT_EQ(Play(), kAllOk) << c.what;
        EXPECT_EQ(sandbox::ReadFile(log), "planted\n") << c.what << ": a line went into the file";
        EXPECT_EQ(FallbackTexts(), WithNotices(Notice(log, "Owned by another user or writable by others"))) << c.what;
    }
}

// Where hard links to others' files are allowed, another user can link a
// file of the queue manager's user (its qm.ini) at the log's name in a
// shared folder: the file is ours by every other look, so only its second
// name tells. Such a file takes no line; the lines go to the fallback file
// after its notice. The fallback file itself takes no line with a second
// name either: the lines go to the system log.
TEST_F(LogWriterTest, ALogFileWithAnotherNameTakesNoLine) {
    const std::string qmIni = "/var/mqm/qmgrs/QM1/qm.ini", content = sandbox::ReadFile(qmIni);
    const std::string log = "/var/mqm/shared/Tessaryn001.log";
    ASSERT_EQ(mkdir("/var/mqm/shared", 01777), 0);
    ASSERT_EQ(chmod("/var/mqm/shared", 01777), 0);
    Ini("LogPath=/var/mqm/shared;\n");
    ASSERT_EQ(link(qmIni.c_str(), log.c_str()), 0);
    EXPECT_EQ(Play(), kAllOk);
    EXPECT_EQ(sandbox::ReadFile(qmIni), content);
    EXPECT_EQ(FallbackTexts(), WithNotices(Notice(log, "Has other hard links")));

    SetUp();
    const std::string victim = "/var/mqm/victim";
    Write(victim, "victim\n");
    Ini("LogPath=/var/mqm/no/such/dir;\n");
    ASSERT_EQ(link(victim.c_str(), kFallback.c_str()), 0);
    EXPECT_EQ(Play(), kAllOk);
    EXPECT_EQ(sandbox::ReadFile(victim), "victim\n");
    EXPECT_EQ(SystemLogTexts(), WithNotices("Tessaryn failed to open the specified logfile "
                                            "[/var/mqm/no/such/dir/Tessaryn001.log] and the default "
                                            "[/var/mqm/exits/Tessaryn.log], used the system log. Reason: No such "
                                            "file or directory; Has other hard links"));
}

TEST_F(LogWriterTest, LinkAtTheLogNameIsNeverFollowed) {
    const std::string qmIni = "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n";
    // A link planted in a shared folder that LogPath= names, to the queue
    // manager's own qm.ini: nothing is appended to it.
    Ini("LogPath=/tmp/;\n");
    fs::remove("/tmp/Tessaryn001.log");
    fs::create_symlink("/var/mqm/qmgrs/QM1/qm.ini", "/tmp/Tessaryn001.log");
    EXPECT_EQ(Play(), kAllOk);
    EXPECT_EQ(sandbox::ReadFile("/var/mqm/qmgrs/QM1/qm.ini"), qmIni);
    EXPECT_EQ(FallbackTexts(), WithNotices(Notice("/tmp/Tessaryn001.log", "Symbolic link, not followed")));
    fs::remove("/tmp/Tessaryn001.log");

    // A link to a file that does not exist yet creates nothing.
    SetUp();
    fs::create_symlink("/var/mqm/made-by-the-link", "/var/mqm/exits/Tessaryn001.log");
    EXPECT_EQ(Play(), kAllOk);
    EXPECT_FALSE(fs::exists("/var/mqm/made-by-the-link"));
    EXPECT_EQ(FallbackTexts().at(0), Notice("/var/mqm/exits/Tessaryn001.log", "Symbolic link, not followed"));

    // A link at the fallback file's name is not followed either: the lines
    // go to the system log, after a notice that names both files.
    SetUp();
    Ini("LogPath=/var/mqm/no/such/dir;\n");
    Write("/var/mqm/victim", "victim\n");
    fs::create_symlink("/var/mqm/victim", kFallback);
    EXPECT_EQ(Play(), kAllOk);
    EXPECT_EQ(sandbox::ReadFile("/var/mqm/victim"), "victim\n");
    EXPECT_EQ(SystemLogTexts(), WithNotices("Tessaryn failed to open the specified logfile "
                                            "[/var/mqm/no/such/dir/Tessaryn001.log] and the default "
                                            "[/var/mqm/exits/Tessaryn.log], used the system log. Reason: No such "
                                            "file or directory; Symbolic link, not followed"));

    // Links in the folders on the path are the administrator's own and are
    // followed.
    SetUp();
    fs::create_directories("/var/mqm/logs");
    fs::create_directory_symlink("/var/mqm/logs", "/var/mqm/linked");
    Ini("LogPath=/var/mqm/linked;\n");
    EXPECT_EQ(Play(), kAllOk);
    EXPECT_EQ(FallbackTexts("/var/mqm/logs/Tessaryn001.log").size(), 2u);
    EXPECT_FALSE(fs::exists(kFallback));
}

// ---- a full disk ------------------------------------------------------------------------

TEST_F(LogWriterTest, FullDiskSendsTheLineToTheFallbackFile) {
    struct Case {
        const char *what;
        size_t logSize;  // bytes already in the log file before the disk fills
    } cases[] = {
        {"failed write", 0},
        {"short write", 4096 - 10},  // the line's first 10 bytes still fit the file's last page
    };
    for (const Case &c : cases) {
        SetUp();
        SmallFileSystem full("/var/mqm/full", "16k");
        ASSERT_TRUE(full.mounted());
        Ini("LogPath=/var/mqm/full;\n");
        if (c.logSize > 0) Write("/var/mqm/full/Tessaryn001.log", std::string(c.logSize, 'x'));
        full.Fill();
        EXPECT_EQ(Play(), kAllOk) << c.what;
        EXPECT_EQ(FallbackTexts(), WithNotices(Notice("/var/mqm/full/Tessaryn001.log", "No space left on device")))
            << c.what;
    }
}

TEST_F(LogWriterTest, FullDiskUnderBothFilesSendsTheLinesToTheSystemLog) {
    SmallFileSystem full("/var/mqm/exits", "16k");
    ASSERT_TRUE(full.mounted());
    Ini("# log writer tests\n");
    full.Fill();
    EXPECT_EQ(Play(), kAllOk);
    const std::string notice =
        "Tessaryn failed to open the specified logfile [/var/mqm/exits/Tessaryn001.log] and the default "
        "[/var/mqm/exits/Tessaryn.log], used the system log. Reason: No space left on device; No space left on device";
    EXPECT_EQ(SystemLogTexts(), WithNotices(notice));

    // With SysLog=BOTH the lines are there already: only the notices are
    // added.
    Ini("SysLog=BOTH;\n");
    EXPECT_EQ(Play(), kAllOk);
    EXPECT_EQ(SystemLogTexts(), (std::vector<std::string>{kAccept, notice, kClose, notice}));
}

// ---- the system log ---------------------------------------------------------------------

// The host process's own system-log settings (its ident, its facility) are
// the same after a call of the exit as before, and the exit's lines carry
// its own ident, the process id and the facility and priority configured.
TEST_F(LogWriterTest, HostSystemLogSettingsSurviveTheExit) {
    openlog("HostAgent", LOG_PID | LOG_NDELAY, LOG_LOCAL0);
    syslog(LOG_NOTICE, "host before");
    Ini("SysLog=BOTH;\nSYSLOGFCLTY=LOG_USER;\nSYSLOGPRTY=LOG_WARNING;\n");
    EXPECT_EQ(Play(), kAllOk);
    syslog(LOG_NOTICE, "host after");
    closelog();

    std::vector<std::string> got = sandbox::TakeDevLogLines();
    ASSERT_EQ(got.size(), 4u);
    const std::string pid = std::to_string(getpid());
    // <LOG_LOCAL0 | LOG_NOTICE> and <LOG_USER | LOG_WARNING>.
    for (size_t i : {0u, 3u}) {
        EXPECT_EQ(got[i].rfind("<133>", 0), 0u) << got[i];
        EXPECT_NE(got[i].find(" HostAgent[" + pid + "]: host "), std::string::npos) << got[i];
    }
    EXPECT_EQ(got[1].rfind("<12>", 0), 0u) << got[1];
    EXPECT_NE(got[1].find("Tessaryn[" + pid + "]: " + kAccept), std::string::npos) << got[1];
    EXPECT_EQ(got[2].substr(got[2].size() - kClose.size()), kClose);
    // "<12>Dec 21 07:49:20 Tessaryn[..." : the C library's own form.
    EXPECT_EQ(got[1].find(' '), 7u) << got[1];
    EXPECT_EQ(got[1].find(" Tessaryn["), 19u) << got[1];
}

// ---- a system log that does not take the lines ------------------------------------------

// What stands at /dev/log while the object lives, in place of the
// sandbox's own socket (which the tests read), moved aside and put back
// after: a socket that never reads, its queue filled by senders of ours;
// a socket file nobody is bound to any more (a stopped daemon); nothing.
class DevLogStandIn {
public:
    enum Kind { kSilent, kStopped, kAbsent, kReading };
    explicit DevLogStandIn(Kind kind) {
        if (kind == kReading) {
            ready_ = true;
            return;
        }
        moved_ = rename("/dev/log", kAside) == 0;
        if (kind == kAbsent) {
            ready_ = moved_;
            return;
        }
        sock_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool bound = moved_ && sock_ >= 0 && bind(sock_, Address(), sizeof(sockaddr_un)) == 0;
        if (kind == kStopped) {
            close(sock_);
            sock_ = -1;
            ready_ = bound;
        } else {
            ready_ = bound && Fill();
        }
    }
    ~DevLogStandIn() {
        for (int s : senders_) close(s);
        if (sock_ >= 0) close(sock_);
        if (moved_) {
            unlink("/dev/log");
            rename(kAside, "/dev/log");
        }
    }
    bool ready() const { return ready_; }
    // Reads the silent socket until finished, should a call be stuck
    // waiting for room in it.
    void Rescue(const std::atomic<bool> &finished) {
        while (!finished) {
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The exit's lines that reached the silent socket (from its queue too).
    int ExitLines() {
        Drain();
        return exitLines_;
    }

private:
    static constexpr const char *kAside = "/dev/log.aside";
    static const sockaddr *Address() {
        static sockaddr_un addr = [] {
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", "/dev/log");
            return a;
        }();
        return reinterpret_cast<const sockaddr *>(&addr);
    }
    // Senders of ours send until a fresh one cannot send a single datagram:
    // the queue is full for every sender, the exit's too.
    bool Fill() {
        for (int i = 0; i < 4096; ++i) {
            const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (s < 0 || connect(s, Address(), sizeof(sockaddr_un)) != 0) return false;
            senders_.push_back(s);
            int sent = 0;
            while (send(s, "x", 1, MSG_DONTWAIT) == 1) ++sent;
            if (sent == 0) return errno == EAGAIN;
        }
        return false;
    }
    void Drain() {
        std::lock_guard<std::mutex> hold(drain_);
        char buf[8192];
        ssize_t n;
        while (sock_ >= 0 && (n = recv(sock_, buf, sizeof buf, MSG_DONTWAIT)) >= 0)
            if (std::string(buf, static_cast<size_t>(n)).find("Tessaryn[") != std::string::npos) ++exitLines_;
    }
    bool moved_ = false, ready_ = false;
    int sock_ = -1;
    std::vector<int> senders_;
    std::mutex drain_;
    int exitLines_ = 0;
};

// The texts of the log file's lines, with "date|time|thread|" taken off.
std::vector<std::string> LogFileTexts(const std::string &path) {
    std::vector<std::string> out;
    for (const std::string &l : FallbackTexts(path)) out.push_back(l.substr(l.find('|') + 1));
    return out;
}

// A line the system log cannot take (its socket full, its daemon stopped,
// no /dev/log at all) is never waited for and never lost: with SysLog=ONLY
// it goes to the fallback file, with BOTH it is in the log file anyway,
// and a notice says so, at most once a minute per process (so with the
// first case only). Many lives complete while the socket is full; had a
// call waited for room in it, the watchdog would have had to read the
// socket for it, and the lines would be there instead of in the file.
TEST_F(LogWriterTest, LinesTheSystemLogCannotTakeGoToAFileWithoutWaiting) {
    struct Case {
        const char *what;
        DevLogStandIn::Kind kind;
        const char *ini;
        const char *file;    // where the lines are, or null: in the system log
        const char *reason;  // of the notice, when one is due
    } cases[] = {
        {"a socket that never reads", DevLogStandIn::kSilent, "SysLog=ONLY;\n", "/var/mqm/exits/Tessaryn.log",
         "Resource temporarily unavailable"},
        {"no /dev/log", DevLogStandIn::kAbsent, "SysLog=ONLY;\n", "/var/mqm/exits/Tessaryn.log", nullptr},
        {"a stopped daemon, both logs", DevLogStandIn::kStopped, "SysLog=BOTH;\n", "/var/mqm/exits/Tessaryn001.log",
         nullptr},
        {"a system log that reads", DevLogStandIn::kReading, "SysLog=ONLY;\n", nullptr, nullptr},
    };
    constexpr int kLives = 50;
    for (const Case &c : cases) {
        SetUp();
        Ini(c.ini);
        std::vector<std::string> lives;
        for (int i = 0; i < kLives; ++i) lives.insert(lives.end(), {kAccept, kClose});
        DevLogStandIn standIn(c.kind);
        ASSERT_TRUE(standIn.ready()) << c.what;

        std::atomic<bool> finished{false}, rescued{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 2000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (finished) return;
            rescued = true;
            standIn.Rescue(finished);
        });
        // The system log that reads is read after every life, so that its
        // queue always has room for the next one's lines.
        bool allOk = true;
        std::vector<std::string> systemLog;
        for (int i = 0; i < kLives; ++i) {
            allOk = Play() == kAllOk && allOk;
            for (const std::string &t : SystemLogTexts()) systemLog.push_back(t);
        }
        finished = true;
        watchdog.join();

        EXPECT_TRUE(allOk) << c.what;
        EXPECT_FALSE(rescued) << c.what << ": a call waited for the system log";
        EXPECT_EQ(standIn.ExitLines(), 0) << c.what;
        if (c.file == nullptr) {
            EXPECT_EQ(systemLog, lives) << c.what;
            EXPECT_FALSE(fs::exists(kFallback)) << c.what;
            continue;
        }
        EXPECT_TRUE(systemLog.empty()) << c.what;
        std::vector<std::string> want = lives;
        if (c.reason)
            want.insert(want.begin(), "Tessaryn could not send to the system log, lines it does not take go to [" +
                                          std::string(c.file) + "]. Reason: " + c.reason);
        EXPECT_EQ(c.file == kFallback ? FallbackTexts() : LogFileTexts(c.file), want) << c.what;
        if (c.file != kFallback) {
            EXPECT_FALSE(fs::exists(kFallback)) << c.what;
        }
    }
}

// ---- Unicode line breaks in names ------------------------------------------------------

TEST_F(LogWriterTest, UnicodeLineBreaksInNamesAreWrittenAsQuestionMarks) {
    struct Case {
        const char *user;
        const char *shown;
    } cases[] = {
        {"a\xC2\x85z", "a??z"},           // U+0085, the next-line character
        {"b\xE2\x80\xA8z", "b???z"},      // U+2028, line separator
        {"c\xE2\x80\xA9z", "c???z"},      // U+2029, paragraph separator
        {"\xC2\x80\xC2\x9F", "????"},     // the first and last C1 controls
        {"d\xC0\x8Az", "d??z"},           // a newline in an overlong form
        {"caf\xC3\xA9", "caf\xC3\xA9"},   // other UTF-8 stays
        {"e\xC2\xA0z", "e\xC2\xA0z"},     // U+00A0 is no control
        {"\xE2\x82\xAC", "\xE2\x82\xAC"}, // the euro sign
        {"f\x85z", "f\x85z"},             // a lone byte is no UTF-8 character
        {"g\xE2\x80", "g\xE2\x80"},       // a sequence cut short
    };
    for (const Case &c : cases) {
        SetUp();
        ch.remoteUser = c.user;
        EXPECT_EQ(Play(), kAllOk) << c.shown;
        EXPECT_EQ(Texts().at(0),
                  "Connection accepted, Channel [CH] ConName [10.1.2.3] Flags [IQNiL=0] User [" + std::string(c.shown) +
                      "]");
    }
}

// ---- a log that is also a file the exit reads ----------------------------------------------

// Without the limit such a read would never end; it runs on a small disk,
// so that even then it would end when the disk is full.
TEST_F(LogWriterTest, FileThatIsAlsoTheLogIsReadOnlyToItsSizeAtOpen) {
    {
        SmallFileSystem exits("/var/mqm/exits", "1m");
        ASSERT_TRUE(exits.mounted());
        // The log is the parameter file itself.
        Ini("LogFileName=Tessaryn;\nLogCycle=N;\nLogExt=ini;\nUserids=APP1;\n");
        // The accept line lands in the file, and the next call refuses as
        // for any broken file.
        EXPECT_EQ(Play(), (std::vector<MQLONG>{MQXCC_OK, MQXCC_OK, MQXCC_SUPPRESS_FUNCTION, MQXCC_OK}));
        std::vector<std::string> lines = FallbackTexts("/var/mqm/exits/Tessaryn.ini");
        ASSERT_GE(lines.size(), 5u);
        EXPECT_NE(lines[4].find("|" + kAccept), std::string::npos) << lines[4];
        EXPECT_LT(lines.size(), 20u);
    }

    // A named file that is the log: each of its lines is refused once, and
    // the refusals it adds are not read in the same call.
    SetUp();
    SmallFileSystem exits("/var/mqm/exits", "1m");
    ASSERT_TRUE(exits.mounted());
    fs::create_directory_symlink("/var/mqm/exits", "/var/mqm/e");
    Write("/var/mqm/exits/Tessaryn001.log", "old line one\nold line two\n");
    ch.scydata = "FN=/var/mqm/e/Tessaryn001.log;";
    std::unique_ptr<Instance> in = NewInstance();
    EXPECT_EQ(in->Call(MQXR_INIT).response, MQXCC_SUPPRESS_FUNCTION);
    std::vector<std::string> lines = FallbackTexts("/var/mqm/exits/Tessaryn001.log");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[2].find("[old]"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("[old]"), std::string::npos) << lines[3];
    const std::string refused = "|Errors in parameter file - Connection refused for Channel [CH]";
    EXPECT_EQ(lines[4].substr(lines[4].size() - refused.size()), refused) << lines[4];
}

// ---- the agent thread's stack ------------------------------------------------------------

// Channel agents may run the exit on threads with small stacks: a whole
// life along the deepest paths (every trace line, to the system log as
// well, the fallback file, CON= rules with their dumps) runs on one of
// 32 KB (more under the sanitizers, whose frames are larger).
TEST_F(LogWriterTest, DeepestPathsRunOnASmallThreadStack) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSRN_LARGER_FRAMES 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TSRN_LARGER_FRAMES)
    constexpr size_t kStack = 256 * 1024;
#else
    constexpr size_t kStack = 32 * 1024;
#endif
    Ini("SysLog=BOTH;\nLogPath=/var/mqm/no/such/dir;\nCON=10.1.*;APP*;MCA=APP1;\nUserids=APP1;\n");
    ch.scydata = "10.*;-d8";
    const long page = sysconf(_SC_PAGESIZE);
    void *mem = mmap(nullptr, kStack + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    mprotect(mem, page, PROT_NONE);  // a guard page below the stack: overrunning it ends the test loudly
    std::vector<MQLONG> responses;
    std::function<void()> job = [&] { responses = Play(); };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, static_cast<char *>(mem) + page, kStack);
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void *arg) -> void * {
                      (*static_cast<std::function<void()> *>(arg))();
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    munmap(mem, kStack + page);
    EXPECT_EQ(responses, kAllOk);
    std::vector<std::string> fb = FallbackTexts();
    EXPECT_NE(std::find_if(fb.begin(), fb.end(),
                           [](const std::string &l) { return l.rfind("Connection accepted, Channel [CH]", 0) == 0; }),
              fb.end());
}

}  // namespace
