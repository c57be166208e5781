// tsrn-table: a queue manager's channel table (Linux) for administrators.
// Shows the header and every entry (channel, limit, active, peak), as text
// or JSON, without changing anything; with --set-active it sets one
// channel's active count under the channel lock, for an agent process that
// died before its MQXR_TERM and left a count behind, and writes what it
// did to the exit's log. It finds the table exactly as the exit does:
// mqs.ini, qm.ini and the parameter file of the queue manager decide the
// key file (TMPPATH=) and the log.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/text.h"
#include "exit/exit.h"
#include "limit/table.h"
#include "locks/locks.h"
#include "log/log.h"
#include "platform/platform.h"

namespace {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

const char kHelp[] =
    "usage: tsrn-table --qmgr NAME [--json] [--mqcxp-version N]\n"
    "       tsrn-table --qmgr NAME --set-active CHANNEL=COUNT [--mqcxp-version N]\n"
    "\n"
    "Shows the channel table in which the exit counts the running instances of\n"
    "channels with a MAXCHL= limit: the header and, for every channel, its limit,\n"
    "its active count and its peak. Nothing is changed, nothing is created.\n"
    "\n"
    "  --qmgr NAME              the queue manager (as in /var/mqm/mqs.ini)\n"
    "  --version                the version of this tool and of the exit\n"
    "  --json                   the same as one JSON object\n"
    "  --mqcxp-version N        the MQCXP version of the queue manager's channel\n"
    "                           agents (default 9): with TMPPATH=No it chooses\n"
    "                           between the @ipcc/shmem and shmem key files\n"
    "  --set-active CHANNEL=N   sets the channel's active count to N (0 or more)\n"
    "                           under the channel lock and writes a line about it\n"
    "                           to the exit's log. Only for a count left behind by\n"
    "                           an agent process that died before its instances\n"
    "                           ended: check the channel's running instances first\n"
    "                           (DISPLAY CHSTATUS). Counts of instances that still\n"
    "                           run are given back when they end, never below 0.\n"
    "\n"
    "Run it as the queue manager's user (mqm): the exit trusts a table only\n"
    "when it belongs to that user or root and others cannot write it, and so\n"
    "does this tool. Exit status: 0 done, 1 no table, no such channel or a table\n"
    "that is damaged or not trusted, 2 usage error.\n";

struct Options {
    std::string qmgr;
    bool json = false;
    int cxpVersion = 9;
    bool set = false;
    std::string setChannel;
    long setCount = 0;
};

// Messages of the exit's routines while the configuration is read.
class Collect : public LogSink {
public:
    void Line(int, const char *text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

bool ParseCount(const char *text, long *out) {
    if (*text == '\0') return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 0 || v > 2147483647L) return false;
    *out = v;
    return true;
}

int Parse(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tsrn-table: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            std::exit(kOk);
        } else if (a == "--version") {
            std::printf("tsrn-table %s (reads the table as the Tessaryn exit %s, %s build)\n", TSRN_VERSION,
                        TSRN_VERSION, plat::kBuildName);
            std::exit(kOk);
        } else if (a == "--json") {
            o->json = true;
        } else if (a == "--qmgr") {
            const char *v = value("--qmgr");
            if (!v) return kUsage;
            o->qmgr = v;
        } else if (a == "--mqcxp-version") {
            const char *v = value("--mqcxp-version");
            long n;
            if (!v || !ParseCount(v, &n) || n < 1 || n > 99) {
                std::fprintf(stderr, "tsrn-table: --mqcxp-version needs a number from 1 to 99\n");
                return kUsage;
            }
            o->cxpVersion = static_cast<int>(n);
        } else if (a == "--set-active") {
            const char *v = value("--set-active");
            if (!v) return kUsage;
            const char *eq = std::strrchr(v, '=');
            if (eq == nullptr || eq == v || !ParseCount(eq + 1, &o->setCount)) {
                std::fprintf(stderr, "tsrn-table: --set-active needs CHANNEL=COUNT with a count of 0 or more\n");
                return kUsage;
            }
            o->set = true;
            o->setChannel.assign(v, static_cast<size_t>(eq - v));
        } else {
            std::fprintf(stderr, "tsrn-table: unknown argument %s (see --help)\n", a.c_str());
            return kUsage;
        }
    }
    if (o->qmgr.empty() || o->qmgr.size() >= kQNameSize) {
        std::fprintf(stderr, "tsrn-table: --qmgr NAME is needed (at most %d characters)\n", kQNameSize - 1);
        return kUsage;
    }
    if (o->set && (o->setChannel.size() >= kChlNameSize || o->json)) {
        std::fprintf(stderr, "tsrn-table: --set-active takes a channel name of at most %d characters, without --json\n",
                     kChlNameSize - 1);
        return kUsage;
    }
    return kOk;
}

// The configuration of the queue manager, read as one MQXR_INIT call of
// the exit reads it: the key file and the log follow from it.
bool ReadConfiguration(const Options &o, WorkStorage *w) {
    Collect collect;
    InitEmerg(w);
    ResetSettings(w);
    w->pLogSink = &collect;
    w->lExitParmsVersion = o.cxpVersion;
    w->lExitReason = MQXR_INIT;
    CopyText(w->QMgrName, sizeof w->QMgrName, o.qmgr.c_str());
    CopyField(w->QMgrShortName, sizeof w->QMgrShortName, w->QMgrName, 8, nullptr);
    w->bUseIniFile = 1;
    bool ok = ProcessMQSiniFile(w->QMgrName, w, nullptr) == 2 && ProcessMQSiniFile_qm_ini(w->QMgrName, w, nullptr) == 2;
    if (ok && ProcessConfigFile(w->QMgrName, w) != 0)
        std::fprintf(stderr, "tsrn-table: the parameter file holds errors (see tsrn-check); read as far as it goes\n");
    for (const std::string &l : collect.lines) std::fprintf(stderr, "tsrn-table: %s\n", l.c_str());
    w->pLogSink = nullptr;
    if (!ok) std::fprintf(stderr, "tsrn-table: the configuration of %s cannot be read\n", o.qmgr.c_str());
    return ok;
}

// JSON text of a name: quotes, backslashes and control bytes escaped.
std::string Json(const char *text) {
    std::string out = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p < 0x20 || *p == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", *p);
            out += esc;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

// A name for a terminal: control bytes as '?'.
std::string Shown(const char *text) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        out += (*p < 0x20 || *p == 0x7F) ? '?' : static_cast<char>(*p);
    return out;
}

// One moment of the table, copied, with what is wrong with it.
struct Snapshot {
    ChannelTable t;
    int shown = 0;        // entries that can be shown
    std::string damage;   // "" when the table is sound
};

void Take(const ChannelTable *from, Snapshot *s) {
    std::memcpy(&s->t, from, sizeof s->t);
    const int32_t count = s->t.EntryCount;
    s->shown = count < 0 ? 0 : count > kTableCapacity ? kTableCapacity : count;
    if (s->t.Marker != kTableMarker) s->damage = "no marker: the exit makes it a new, empty table at its next start";
    if (count < 0 || count > kTableCapacity)
        s->damage = "EntryCount " + std::to_string(count) + " outside 0.." + std::to_string(kTableCapacity);
    for (int i = 0; i < s->shown; ++i) {
        if (std::memchr(s->t.Entries[i].Name, '\0', kTableNameSize) == nullptr) {
            s->damage = "entry " + std::to_string(i) + " has a name without terminator";
            s->shown = i;
            break;
        }
    }
    s->t.master_time[kMasterTimeSize - 1] = '\0';
}

void PrintText(const Options &o, const char *keyFile, const Snapshot &s) {
    const ChannelTable &t = s.t;
    std::printf("channel table of %s (key file %s)\n", o.qmgr.c_str(), keyFile);
    std::printf("  marker %d  entries %d  capacity %d\n", t.Marker, t.EntryCount, t.Capacity);
    if (t.master_time[0] != '\0' || t.lTmpTime != 0) {
        const int sec = t.lTmpTime;
        std::printf("  standby: master_time %s  last check %02d:%02d:%02d (lTmpTime %d)\n", Shown(t.master_time).c_str(),
                    sec / 3600 % 100, sec / 60 % 60, sec % 60, sec);
    }
    if (!s.damage.empty()) std::printf("  damaged: %s\n", s.damage.c_str());
    std::printf("  %-20s %8s %8s %8s\n", "CHANNEL", "LIMIT", "ACTIVE", "PEAK");
    for (int i = 0; i < s.shown; ++i) {
        const ChannelEntry &e = t.Entries[i];
        std::printf("  %-20s %8d %8d %8d\n", Shown(e.Name).c_str(), e.Limit, e.Active, e.Peak);
    }
}

void PrintJson(const Options &o, const char *keyFile, const Snapshot &s) {
    const ChannelTable &t = s.t;
    std::printf("{\"qmgr\":%s,\"keyFile\":%s,\"marker\":%d,\"initialised\":%s,\"entryCount\":%d,\"capacity\":%d,"
                "\"masterTime\":%s,\"lTmpTime\":%d,\"damage\":%s,\"entries\":[",
                Json(o.qmgr.c_str()).c_str(), Json(keyFile).c_str(), t.Marker,
                t.Marker == kTableMarker ? "true" : "false", t.EntryCount, t.Capacity, Json(t.master_time).c_str(),
                t.lTmpTime, s.damage.empty() ? "null" : Json(s.damage.c_str()).c_str());
    for (int i = 0; i < s.shown; ++i) {
        const ChannelEntry &e = t.Entries[i];
        std::printf("%s{\"channel\":%s,\"limit\":%d,\"active\":%d,\"peak\":%d}", i ? "," : "", Json(e.Name).c_str(),
                    e.Limit, e.Active, e.Peak);
    }
    std::printf("]}\n");
}

// SetActive: the entry of the channel gets the count, under the channel
// lock, and the exit's log a line about it.
int SetActive(const Options &o, WorkStorage *w, ChannelTable *t) {
    if (LockChannelSem(w) == kLockRefused) {
        std::fprintf(stderr, "tsrn-table: the lock set of %s is not trusted; nothing changed\n", o.qmgr.c_str());
        return kFailed;
    }
    int rc = kFailed;
    const int32_t count = __atomic_load_n(&t->EntryCount, __ATOMIC_ACQUIRE);
    ChannelEntry *found = nullptr;
    if (__atomic_load_n(&t->Marker, __ATOMIC_ACQUIRE) == kTableMarker && count >= 0 && count <= kTableCapacity)
        for (int32_t i = 0; i < count && found == nullptr; ++i) {
            char name[kTableNameSize + 1];
            std::memcpy(name, t->Entries[i].Name, kTableNameSize);
            name[kTableNameSize] = '\0';
            if (std::memchr(t->Entries[i].Name, '\0', kTableNameSize) != nullptr && o.setChannel == name)
                found = &t->Entries[i];
        }
    if (found == nullptr) {
        std::fprintf(stderr, "tsrn-table: channel %s has no entry in the table of %s (or the table is damaged); "
                             "nothing changed\n",
                     o.setChannel.c_str(), o.qmgr.c_str());
    } else {
        const int32_t was = __atomic_load_n(&found->Active, __ATOMIC_ACQUIRE);
        __atomic_store_n(&found->Active, static_cast<int32_t>(o.setCount), __ATOMIC_RELEASE);
        if (__atomic_load_n(&found->Peak, __ATOMIC_ACQUIRE) < o.setCount)
            __atomic_store_n(&found->Peak, static_cast<int32_t>(o.setCount), __ATOMIC_RELEASE);
        CopyText(w->ChannelName, sizeof w->ChannelName, o.setChannel.c_str());
        LogFmt(0, w, "tsrn-table: Active of Channel [%s] set from [%d] to [%ld] by uid %ld", o.setChannel.c_str(), was,
               o.setCount, static_cast<long>(getuid()));
        std::printf("%s: active of %s set from %d to %ld\n", o.qmgr.c_str(), o.setChannel.c_str(), was, o.setCount);
        rc = kOk;
    }
    FreeChannelSem(w);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (int rc = Parse(argc, argv, &o)) return rc;
    if (plat::kWindows) {
        std::fprintf(stderr, "tsrn-table: the Windows table is not read by this tool\n");
        return kFailed;
    }
    auto w = std::make_unique<WorkStorage>();
    if (!ReadConfiguration(o, w.get())) return kFailed;

    char keyFile[kKeyPathSize];
    if (long needed = KeyFilePath(w.get(), KeyFile::kChannelTable, keyFile)) {
        std::fprintf(stderr, "tsrn-table: the key file path would be %ld characters, over 127\n", needed);
        return kFailed;
    }
    int key = -1;
    int err = plat::KeyOfFile(keyFile, kIpcProjectId, &key, false);
    char why[128];
    if (err != 0) {
        std::fprintf(stderr, "tsrn-table: no channel table for %s: key file %s: %s\n", o.qmgr.c_str(), keyFile,
                     plat::ErrorText(err, why, sizeof why));
        return kFailed;
    }
    const int id = plat::SharedSegment(key, kTableSegmentSize, false, &err);
    if (id < 0) {
        std::fprintf(stderr, "tsrn-table: no channel table for %s (key file %s): %s\n", o.qmgr.c_str(), keyFile,
                     plat::ErrorText(err, why, sizeof why));
        return kFailed;
    }
    void *p = plat::AttachSegment(id, !o.set, &err);
    if (p == nullptr) {
        std::fprintf(stderr, "tsrn-table: cannot attach the channel table of %s: %s\n", o.qmgr.c_str(),
                     plat::ErrorText(err, why, sizeof why));
        return kFailed;
    }
    ChannelTable *t = static_cast<ChannelTable *>(p);
    int rc = kOk;
    if (o.set) {
        rc = SetActive(o, w.get(), t);
    } else {
        auto s = std::make_unique<Snapshot>();
        Take(t, s.get());
        if (o.json)
            PrintJson(o, keyFile, *s);
        else
            PrintText(o, keyFile, *s);
        if (!s->damage.empty()) rc = kFailed;
    }
    plat::DetachSegment(p);
    return rc;
}
