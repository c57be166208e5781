// Many agent processes at once: 16 processes with 8 threads each play random
// lives of limited channels through the real module. At no moment does a
// channel's Active exceed the instances really between INIT and TERM, no
// accepted instance finds more accepted ones than its limit, and at the end
// every count is 0. The number of lives is fixed, so the test takes as long
// as the machine needs and never depends on timing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "lives.h"
#include "module_fixture.h"
#include "sandbox.h"
#include "table_view.h"

using namespace tsrn_sim;

namespace {

struct Limited {
    const char *name;
    int limit;
};
const Limited kChannels[] = {{"ONE", 1}, {"TWO", 2}, {"THREE", 3}, {"FIVE", 5}};

class LivesTest : public ModuleTest {
protected:
    void SetUp() override {
        ClearVarMqm();
        RemoveTableAndLocks("QM1");
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/mqs.ini", "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n"));
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n"));
        std::string ini = "TERM=N;\n";
        for (const Limited &c : kChannels) ini += std::string("MAXCHL=") + c.name + ";" + std::to_string(c.limit) + ";\n";
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", ini));
    }
    void TearDown() override { RemoveTableAndLocks("QM1"); }
};

TEST_F(LivesTest, SixteenProcessesOfEightThreadsNeverOverCountAndEndAtZero) {
    constexpr int kProcesses = 16, kThreads = 8, kLives = 30;
    const std::string file = "/tmp/tsrn-lives-counters";
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, sizeof(LiveCounters)), 0);
    auto *c = static_cast<LiveCounters *>(mmap(nullptr, sizeof(LiveCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    close(fd);
    ASSERT_NE(c, MAP_FAILED);

    std::string list;
    for (const Limited &l : kChannels) list += (list.empty() ? "" : ",") + std::string(l.name) + "=" + std::to_string(l.limit);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string threads = std::to_string(kThreads), lives = std::to_string(kLives),
                              seed = std::to_string(1000 + p);
            execl(TSRN_LIVES_PATH, "tsrn-lives", TSRN_MODULE_PATH, file.c_str(), list.c_str(), threads.c_str(),
                  lives.c_str(), seed.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        children.push_back(pid);
    }
    while (c->ready.load() < kProcesses) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    c->go.store(1);

    // Look at the table under the channel lock (no count changes while it
    // is held) until every process has ended.
    const std::string key = TableKeyFile("QM1");
    int looks = 0, exceeded = 0;
    std::string first;
    auto running = [&] {
        for (pid_t &pid : children)
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) pid = -pid;
        for (pid_t pid : children)
            if (pid > 0) return true;
        return false;
    };
    while (running()) {
        if (TakeChannelLock("QM1")) {
            TableView v;
            if (ReadTable(key, &v, nullptr)) {
                ++looks;
                for (const TableEntryView &e : v.entries)
                    for (size_t k = 0; k < std::size(kChannels); ++k)
                        if (e.name == kChannels[k].name && e.active > c->real[k].load()) {
                            if (first.empty())
                                first = e.name + " active " + std::to_string(e.active) + " with " +
                                        std::to_string(c->real[k].load()) + " instances";
                            ++exceeded;
                        }
            }
            GiveChannelLock("QM1");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(-pid, &status, 0);
    }
    EXPECT_EQ(c->lives.load(), kProcesses * kThreads * kLives);
    EXPECT_EQ(exceeded, 0) << first;
    EXPECT_EQ(c->violations.load(), 0);
    EXPECT_GT(c->accepts.load(), 0);
    EXPECT_GT(c->refusals.load(), 0) << "the limits were never reached";
    TableView v;
    ASSERT_TRUE(ReadTable(key, &v, nullptr));
    ASSERT_EQ(v.entries.size(), std::size(kChannels));
    for (const TableEntryView &e : v.entries) {
        EXPECT_EQ(e.active, 0) << e.name;
        EXPECT_GE(e.peak, 1) << e.name;
    }
    RecordProperty("looks", looks);
    munmap(c, sizeof(LiveCounters));
}

}  // namespace
