// The sandbox every test, fuzzer and dry run stands in: what of the host it
// lets be written. Nothing is written here: a probe only opens for writing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// errno of an open for writing (0 when it opened), closed at once. As
// another user than root the file's own mode may refuse first.
int OpenForWriting(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EACCES && geteuid() != 0 ? EROFS : errno;
    close(fd);
    return 0;
}

TEST(Sandbox, ProcAndSysCannotBeWritten) {
    ASSERT_TRUE(sandbox::Inside());
    for (const char *path : {"/proc/sys/kernel/hostname", "/proc/sys/kernel/domainname", "/proc/sys/vm/drop_caches",
                             "/proc/sysrq-trigger", "/proc/self/attr/current"}) {
        struct stat st;
        if (stat(path, &st) != 0) continue;
        EXPECT_EQ(OpenForWriting(path), EROFS) << path;
    }
    int probed = 0;
    for (const char *path : {"/sys/kernel/uevent_helper", "/sys/kernel/mm/transparent_hugepage/enabled",
                             "/sys/power/state", "/sys/fs/cgroup/cgroup.procs", "/sys/kernel/profiling"}) {
        struct stat st;
        if (stat(path, &st) != 0) continue;
        ++probed;
        EXPECT_EQ(OpenForWriting(path), EROFS) << path;
    }
    EXPECT_GT(probed, 0) << "no /sys attribute to probe";
}

TEST(Sandbox, ProcShowsOnlyTheSandboxsOwnProcesses) {
    // Its processes are the namespace's first (which only waits) and ours;
    // through /proc/N/root no other process's file systems can be reached.
    int others = 0;
    for (const auto &e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(e.path() / "exe", ec) != fs::read_symlink("/proc/self/exe")) ++others;
    }
    // Children of a test (a tool it runs) may come and go; the host's many
    // processes are not there.
    EXPECT_LE(others, 2);
    EXPECT_LT(getpid(), 100);
}

// (That a host name set inside stays inside is shown through tsrn-sim in
// the command tests, on a host name of the test's own.)
TEST(Sandbox, DevHoldsNoTerminals) {
    struct stat st;
    EXPECT_NE(stat("/dev/pts", &st), 0);
    EXPECT_NE(stat("/dev/tty", &st), 0);
    EXPECT_EQ(stat("/dev/null", &st), 0);
}

// Names resolve through the sandbox's own hosts text on a root without
// /etc/hosts (a minimal root has none) and without nsswitch.conf, and the
// rest of /etc stays as it was. Played by a child in a mount namespace of
// its own whose /etc holds just what each case has.
TEST(Sandbox, NamesResolveThroughOurHostsOnARootWithoutThem) {
    const struct {
        const char *what;
        bool hosts, nsswitch;
    } cases[] = {{"no /etc/hosts", false, true}, {"neither hosts nor nsswitch.conf", false, false},
                 {"both", true, true}};
    for (const auto &c : cases) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // 10: set-up; 11: PrivateHosts failed; 12: the name; 13: the rest of /etc.
            if (unshare(CLONE_NEWNS) != 0 || mount("t", "/etc", "tmpfs", 0, nullptr) != 0) _exit(10);
            if (!sandbox::WriteFile("/etc/passwd", "root:x:0:0::/root:/bin/sh\n") ||
                !sandbox::WriteFile("/etc/sub/kept", "kept\n") ||
                (c.hosts && !sandbox::WriteFile("/etc/hosts", "10.9.9.9 tsrn-probe-host\n")) ||
                (c.nsswitch && !sandbox::WriteFile("/etc/nsswitch.conf", "passwd: files\nhosts: dns files\n")))
                _exit(10);
            std::string error;
            if (!sandbox::PrivateHosts("10.1.2.3 tsrn-probe-host\n", &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                _exit(11);
            }
            addrinfo hints{}, *res = nullptr;
            hints.ai_family = AF_INET;
            if (getaddrinfo("tsrn-probe-host", nullptr, &hints, &res) != 0) _exit(12);
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr, text, sizeof text);
            freeaddrinfo(res);
            if (std::string(text) != "10.1.2.3") _exit(12);
            if (sandbox::ReadFile("/etc/passwd").rfind("root:", 0) != 0 || sandbox::ReadFile("/etc/sub/kept") != "kept\n")
                _exit(13);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what << " (11: not made; 12: the name; 13: the rest of /etc)";
    }
}

}  // namespace
