// Whole channel-instance lives (INIT, INIT_SEC, SEC_PARMS, TERM) through
// the built module, as an agent makes them, beside their I/O floor: what
// any implementation must do for the same life on the same files. Every
// call of the exit reads mqs.ini, qm.ini and the parameter file afresh,
// measures its log file (not at MQXR_TERM) and appends the accept line at
// MQXR_INIT_SEC and the close line at MQXR_TERM; the floor does exactly
// that I/O and nothing else. Both run in the same process, interleaved, on
// the same files, so the ratio holds even on a busy machine. A second
// floor adds the log lock that every append of the exit takes (one semop
// to take it, one to give it back): ratio_locked is the exit over that.
//
// Three parameter files: a one-line file, a 16 KB production file (other
// channels' sections, then user lists, 64 CON= and 256 SSL= rules in
// effect) and a file of some 10,000 lines (many sections for other
// channels, one in effect), to show how the cost grows with the file.
// Lives are also run from 1, 4, 15 (one per core here) and 64 threads of
// one process, and from 4 processes of 16 threads each, beside both floors
// at the same counts, to show that nothing on the hot path serialises the
// agent's threads: a lock that convoys gives fewer lives from more threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/sem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "sandbox.h"

namespace {

constexpr const char *kMqsIni =
    "AllQueueManagers:\n"
    "   DefaultPrefix=/var/mqm\n"
    "QueueManager:\n"
    "   Name=QM1\n"
    "   Prefix=/var/mqm\n"
    "   Directory=QM1\n"
    "   InstallationName=Installation1\n";
constexpr const char *kQmIni =
    "ExitPath:\n"
    "   ExitsDefaultPath=/var/mqm/exits\n"
    "   ExitsDefaultPath64=/var/mqm/exits64\n"
    "Log:\n"
    "   LogPrimaryFiles=3\n"
    "   LogPath=/var/mqm/log/QM1/\n"
    "Channels:\n"
    "   MaxChannels=200\n";
constexpr const char *kFiles[] = {"/var/mqm/mqs.ini", "/var/mqm/qmgrs/QM1/qm.ini", "/var/mqm/exits/Tessaryn.ini"};
constexpr const char *kLogFile = "/var/mqm/exits/Tessaryn001.log";
constexpr const char *kChannel = "TSRN.SVRCONN";
constexpr const char *kConName = "10.1.2.3";
constexpr const char *kUser = "u00001";

enum Config { kSmall, kLarge, kHuge };

// A user list line: tag and count ids from first on, ids of 6 characters.
std::string UserLine(const char *tag, const char *prefix, int first, int count) {
    std::string l = tag;
    char id[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(id, sizeof id, "%s%05d", prefix, first + i);
        l += id;
        l += i + 1 == count ? ";" : ",";
    }
    return l + "\n";
}

// A section for a channel that is not the one of the lives: read, but out
// of effect.
std::string OtherChannel(int k) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "CHANNEL=BATCH%03d.SVRCONN;\n", k);
    std::string s = buf;
    for (int l = 0; l < 4; ++l) s += UserLine("Userids=", "b", k * 100 + l * 10, 10);
    return s;
}

// The section in effect of the 16 KB file: patterns, 200 allowed and 200
// blocked users, 64 CON= and 256 SSL= rules.
std::string SectionInEffect() {
    std::string s = "Patterns=10.*;\n";
    for (int l = 0; l < 20; ++l) s += UserLine("Userids=", "u", l * 10, 10);
    for (int l = 0; l < 20; ++l) s += UserLine("BlockUsers=", "x", l * 10, 10);
    char buf[96];
    // 63 rules for other networks, then the one the lives fit.
    for (int i = 0; i < 63; ++i) {
        std::snprintf(buf, sizeof buf, "CON=10.9.%d.*;app%02d*,ops*;MCA=app%02d;\n", i, i, i);
        s += buf;
    }
    s += "CON=10.1.*;u*;\n";
    for (int i = 0; i < 256; ++i) {
        std::snprintf(buf, sizeof buf, "SSL=CN=c%03d*,O=Example;MCA=CN;\n", i);
        s += buf;
    }
    return s;
}

std::string ParameterFile(Config c) {
    if (c == kSmall) return "Patterns=10.*;\n";
    std::string s = "UseridUpperLowerCase=*;\nLogFormat=N;\n";
    if (c == kLarge) {
        for (int k = 0; k < 5; ++k) s += OtherChannel(k);
        s += "CHANNEL=*;\n";
        return s + SectionInEffect();
    }
    // Some 10,000 lines: 240 other channels' sections of 41 lines each, and
    // the section in effect half-way.
    auto other = [](int k) {
        char buf[96];
        std::string o = OtherChannel(k);
        o += UserLine("BlockUsers=", "y", k * 10, 10);
        std::snprintf(buf, sizeof buf, "MAXCHL=BATCH%03d.*;%d;\n", k, k + 1);
        o += buf;
        for (int i = 0; i < 10; ++i) {
            std::snprintf(buf, sizeof buf, "CON=10.%d.%d.*;USER=b%04d*;MCA=bat%02d;\n", k % 200, i, i, i);
            o += buf;
        }
        for (int i = 0; i < 25; ++i) {
            std::snprintf(buf, sizeof buf, "SSL=CN=batch%03d*,O=Example;MCA=CN;\n", i);
            o += buf;
        }
        return o;
    };
    for (int k = 0; k < 120; ++k) s += other(k);
    s += "CHANNEL=TSRN.*;\n" + SectionInEffect();
    for (int k = 120; k < 240; ++k) s += other(k);
    return s;
}

long Lines(const std::string &s) {
    long n = 0;
    for (char ch : s) n += ch == '\n';
    return n;
}

// The files of one configuration under the sandbox's /var/mqm, and an
// empty log.
void WriteFiles(Config c) {
    sandbox::WriteFile(kFiles[0], kMqsIni);
    sandbox::WriteFile(kFiles[1], kQmIni);
    sandbox::WriteFile(kFiles[2], ParameterFile(c));
    sandbox::WriteFile(kLogFile, "");
}

const tsrn_sim::Module &TheModule() {
    static std::unique_ptr<tsrn_sim::Module> module;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string error;
        module = tsrn_sim::Module::Load(TSRN_MODULE_PATH, &error);
        if (!module) {
            std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
            std::exit(2);
        }
    });
    return *module;
}

tsrn_sim::ChannelOptions Channel() {
    tsrn_sim::ChannelOptions o;
    o.channel = kChannel;
    o.conname = kConName;
    o.remoteUser = kUser;
    return o;
}

// OneLife: the four calls of one instance, straight into BlockExit (none of
// the simulator's record keeping is timed); false when a call that should
// accept did not.
bool OneLife(const tsrn_sim::Module &m, tsrn_sim::Instance &in) {
    MQCXP &x = in.cxp();
    std::memset(x.ExitUserArea, 0, sizeof x.ExitUserArea);
    bool ok = true;
    for (MQLONG reason : {MQXR_INIT, MQXR_INIT_SEC, MQXR_SEC_PARMS, MQXR_TERM}) {
        x.ExitReason = reason;
        x.ExitResponse = MQXCC_OK;
        x.ExitResponse2 = 0;
        m.Call(&x, &in.cd());
        ok = ok && x.ExitResponse == MQXCC_OK;
    }
    return ok;
}

// ReadLines: opens a file, reads it to the size it has with one read into
// a buffer of the thread's own, finds its lines, and closes it: the least a
// reader of a text file's lines can do (no read to meet the end of the
// file, no copy of a line).
long ReadLines(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    thread_local std::string buffer;
    if (buffer.size() < static_cast<size_t>(st.st_size)) buffer.resize(static_cast<size_t>(st.st_size));
    long lines = 0;
    for (size_t at = 0, left = static_cast<size_t>(st.st_size); left > 0;) {
        ssize_t n = read(fd, &buffer[at], left);
        if (n <= 0) break;
        const char *block = buffer.data() + at;
        for (const char *p = block; (p = static_cast<const char *>(std::memchr(p, '\n', block + n - p))) != nullptr;
             ++p)
            ++lines;
        at += static_cast<size_t>(n);
        left -= static_cast<size_t>(n);
    }
    close(fd);
    return lines;
}

void Append(const char *path, const char *text) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) return;
    ssize_t w = write(fd, text, std::strlen(text));
    (void)w;
    close(fd);
}

// The log lock as the least a locked append can take: one semaphore of a
// set of the process's own, taken and given back with one semop each
// (a take that finds it held yields and tries again a while before it
// sleeps in the kernel's queue, as a lock held this briefly must, or the
// threads pass it only at the pace of wake-ups).
int LockSet() {
    static const int id = [] {
        int set = semget(IPC_PRIVATE, 1, 0600);
        if (set >= 0) {
            union {
                int val;
            } arg{0};
            semctl(set, 0, SETVAL, arg);
        }
        return set;
    }();
    return id;
}

void TakeLock() {
    struct sembuf quick[2] = {{0, 0, SEM_UNDO | IPC_NOWAIT}, {0, 1, SEM_UNDO | IPC_NOWAIT}};
    for (int attempt = 0; attempt < 512; ++attempt) {
        if (semop(LockSet(), quick, 2) == 0) return;
        sched_yield();
    }
    struct sembuf wait[2] = {{0, 0, SEM_UNDO}, {0, 1, SEM_UNDO}};
    (void)semop(LockSet(), wait, 2);
}

void GiveLock() {
    struct sembuf give = {0, -1, SEM_UNDO};
    (void)semop(LockSet(), &give, 1);
}

void LockedAppend(bool locked, const char *path, const char *text) {
    if (locked) TakeLock();
    Append(path, text);
    if (locked) GiveLock();
}

// Floor: the I/O of the same life and nothing else; locked, also the log
// lock around each append, which every append of the exit must take.
long Floor(bool locked = false) {
    long lines = 0;
    for (MQLONG reason : {MQXR_INIT, MQXR_INIT_SEC, MQXR_SEC_PARMS, MQXR_TERM}) {
        for (const char *f : kFiles) lines += ReadLines(f);
        if (reason != MQXR_TERM) {
            struct stat st;
            lines += stat(kLogFile, &st) == 0 ? 0 : 1;
        }
        if (reason == MQXR_INIT_SEC)
            LockedAppend(locked, kLogFile,
                   "2026-12-21|07:49:20|12345|Connection accepted, Channel [TSRN.SVRCONN] ConName [10.1.2.3] "
                   "Flags [IQNiL=0] User [u00001]\n");
        if (reason == MQXR_TERM)
            LockedAppend(locked, kLogFile, "2026-12-21|07:49:20|12345|Channel closed [TSRN.SVRCONN] Connection Name [10.1.2.3]\n");
    }
    return lines;
}

// Why a life was refused: the log's first refusal.
std::string LastLogLine() {
    std::string log = sandbox::ReadFile(kLogFile);
    size_t at = log.find("refused");
    if (at == std::string::npos) return "a life was refused";
    size_t end = log.find('\n', at);
    return "a life was " + log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A life and its floor in turn, each timed on its own; the figures are the
// counters exit_us, floor_us and ratio (exit over floor), and the cost of a
// parameter-file line.
void BM_LifeAgainstFloor(benchmark::State &state) {
    const Config c = static_cast<Config>(state.range(0));
    WriteFiles(c);
    const tsrn_sim::Module &m = TheModule();
    tsrn_sim::Instance in(m, Channel());
    if (!OneLife(m, in)) {
        static std::string why;
        why = LastLogLine();
        state.SkipWithError(why.c_str());
        return;
    }
    Floor(true);
    double exitSec = 0, floorSec = 0, lockedSec = 0;
    bool ok = true;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        ok = OneLife(m, in) && ok;
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Floor());
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Floor(true));
        auto t3 = std::chrono::steady_clock::now();
        exitSec += Seconds(t1 - t0);
        floorSec += Seconds(t2 - t1);
        lockedSec += Seconds(t3 - t2);
    }
    if (!ok) {
        state.SkipWithError("a life was refused");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    const double lines = static_cast<double>(Lines(ParameterFile(c)));
    state.counters["file_bytes"] = static_cast<double>(ParameterFile(c).size());
    state.counters["file_lines"] = lines;
    state.counters["exit_us"] = exitSec / n * 1e6;
    state.counters["floor_us"] = floorSec / n * 1e6;
    state.counters["ratio"] = exitSec / floorSec;
    state.counters["locked_floor_us"] = lockedSec / n * 1e6;
    state.counters["ratio_locked"] = exitSec / lockedSec;
    // A life reads the parameter file four times.
    state.counters["exit_ns_per_line"] = exitSec / n * 1e9 / (4 * lines);
    state.counters["above_floor_ns_per_line"] = (exitSec - floorSec) / n * 1e9 / (4 * lines);
}
BENCHMARK(BM_LifeAgainstFloor)->ArgName("config")->Arg(kSmall)->Arg(kLarge)->Arg(kHuge)->Unit(benchmark::kMicrosecond);

// Lives from several threads of one process, each thread its own instance;
// lives/s is the whole process's rate.
void FilesForThreads(const benchmark::State &state) { WriteFiles(static_cast<Config>(state.range(0))); }

// The runs every lives benchmark makes: from 1, 4, one per core and 64
// threads of one process, each run on its configuration's files.
void FromThreads(benchmark::internal::Benchmark *b) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 2);
    b->ArgName("config")->Setup(FilesForThreads)->Threads(1)->Threads(4);
    if (cores != 4 && cores != 64) b->Threads(cores);
    b->Threads(64)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

void LivesPerSecond(benchmark::State &state) {
    state.counters["lives/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Lives(benchmark::State &state) {
    const tsrn_sim::Module &m = TheModule();
    tsrn_sim::Instance in(m, Channel());
    bool ok = true;
    for (auto _ : state) ok = OneLife(m, in) && ok;
    if (!ok) state.SkipWithError("a life was refused");
    LivesPerSecond(state);
}
BENCHMARK(BM_Lives)->Arg(kSmall)->Arg(kLarge)->Apply(FromThreads);

// The floor from as many threads: what the same I/O scales to on this
// machine (the appends to one log file meet in the file system); locked,
// with the log lock around each append.
void FloorLives(benchmark::State &state, bool locked) {
    long lines = 0;
    for (auto _ : state) lines += Floor(locked);
    benchmark::DoNotOptimize(lines);
    LivesPerSecond(state);
}
void BM_FloorLives(benchmark::State &state) { FloorLives(state, false); }
void BM_LockedFloorLives(benchmark::State &state) { FloorLives(state, true); }
BENCHMARK(BM_LockedFloorLives)->Arg(kSmall)->Arg(kLarge)->Apply(FromThreads);
BENCHMARK(BM_FloorLives)->Arg(kSmall)->Arg(kLarge)->Apply(FromThreads);

// What the processes of one run share (an anonymous MAP_SHARED page): the
// threads ready, the start and stop flags and the lives played.
struct Shared {
    std::atomic<int> ready, go, stop;
    std::atomic<long> lives;
    std::atomic<int> refused;
};

enum class Play { kExit, kFloor, kLockedFloor };

// PlayUntilStopped: one thread of a child process, lives of its own kind
// from the start flag until the stop flag, counted into s.
void PlayUntilStopped(Play what, Shared *s) {
    const tsrn_sim::Module &m = TheModule();
    tsrn_sim::Instance in(m, Channel());
    s->ready.fetch_add(1);
    while (s->go.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    long lives = 0, lines = 0;
    bool ok = true;
    while (s->stop.load(std::memory_order_relaxed) == 0) {
        if (what == Play::kExit)
            ok = OneLife(m, in) && ok;
        else
            lines += Floor(what == Play::kLockedFloor);
        ++lives;
    }
    benchmark::DoNotOptimize(lines);
    s->lives.fetch_add(lives);
    if (!ok) s->refused.fetch_add(1);
}

// Lives from several processes of several threads each, as the agents of
// one queue manager make them in a reconnect storm: range(1) processes of
// range(2) threads, for a second from the moment all are ready; the time
// runs until the last process has ended. The module (and the floor's lock)
// is loaded before the processes are forked, as an agent would have it.
void FromProcesses(benchmark::State &state, Play what) {
    WriteFiles(static_cast<Config>(state.range(0)));
    const int processes = static_cast<int>(state.range(1)), threads = static_cast<int>(state.range(2));
    (void)TheModule();
    (void)LockSet();
    void *page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        state.SkipWithError("no shared page");
        return;
    }
    Shared *s = new (page) Shared{};
    long lives = 0;
    bool refused = false;
    for (auto _ : state) {
        s->ready = 0;
        s->go = 0;
        s->stop = 0;
        s->lives = 0;
        std::vector<pid_t> children;
        for (int p = 0; p < processes; ++p) {
            pid_t pid = fork();
            if (pid == 0) {
                std::vector<std::thread> pool;
                for (int t = 0; t < threads; ++t) pool.emplace_back(PlayUntilStopped, what, s);
                for (auto &t : pool) t.join();
                _exit(0);
            }
            if (pid > 0) children.push_back(pid);
        }
        while (s->ready.load() < processes * threads && children.size() == static_cast<size_t>(processes))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto start = std::chrono::steady_clock::now();
        s->go = 1;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        s->stop = 1;
        for (pid_t pid : children) waitpid(pid, nullptr, 0);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        lives += s->lives.load();
        refused = refused || s->refused.load() != 0 || children.size() != static_cast<size_t>(processes);
    }
    munmap(page, sizeof(Shared));
    if (refused) state.SkipWithError("a life was refused, or a process did not start");
    state.counters["lives/s"] = benchmark::Counter(static_cast<double>(lives), benchmark::Counter::kIsRate);
}
void BM_LivesFromProcesses(benchmark::State &state) { FromProcesses(state, Play::kExit); }
void BM_FloorLivesFromProcesses(benchmark::State &state) { FromProcesses(state, Play::kFloor); }
void BM_LockedFloorLivesFromProcesses(benchmark::State &state) { FromProcesses(state, Play::kLockedFloor); }
void ProcessRuns(benchmark::internal::Benchmark *b) {
    b->ArgNames({"config", "processes", "threads"})
        ->Args({kSmall, 4, 16})
        ->Args({kLarge, 4, 16})
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_LivesFromProcesses)->Apply(ProcessRuns);
BENCHMARK(BM_LockedFloorLivesFromProcesses)->Apply(ProcessRuns);
BENCHMARK(BM_FloorLivesFromProcesses)->Apply(ProcessRuns);

}  // namespace
