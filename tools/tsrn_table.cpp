// tsrn-table: a queue manager's channel table for administrators. Shows
// the header and every entry (channel, limit, active, peak), as text or
// JSON, without changing anything; with --set-active it sets one channel's
// active count under the channel lock, for an agent process that died
// before its MQXR_TERM and left a count behind, and writes what it did to
// the exit's log. It finds the table exactly as the exit does: on Linux
// mqs.ini, qm.ini and the parameter file of the queue manager decide the
// key file (TMPPATH=) and the log; on Windows the table is the mapping the
// keeper holds, and the parameter file and the log are the ones beside
// this program (install it beside the DLL).
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/text.h"
#include "exit/exit.h"
#include "json.h"
#include "limit/table.h"
#include "locks/locks.h"
#include "log/log.h"
#include "platform/platform.h"
#if defined(_WIN32)
#include "platform/win32.h"
#else
#include "locks/semset.h"
#include "platform/posix.h"
#endif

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
    "  --json                   the same as one JSON object, valid UTF-8: bytes of\n"
    "                           a name that are not UTF-8 as U+FFFD, with the exact\n"
    "                           bytes in hex beside it (\"channel_hex\"); a run that\n"
    "                           shows no table answers with a document of its\n"
    "                           \"error\" and \"status\"\n"
    "  --mqcxp-version N        the MQCXP version, 1 to 99, of the queue manager's\n"
    "                           channel agents (default 9): with TMPPATH=No it\n"
    "                           chooses between the @ipcc/shmem and shmem key files\n"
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
    "does this tool. On Windows the table is the mapping the keeper TessarynS\n"
    "holds while the queue manager runs; run the copy beside Tessaryn.dll, so\n"
    "the line of --set-active reaches the exit's own log. Exit status: 0 done,\n"
    "1 no table, no such channel or a table that is damaged or not trusted,\n"
    "2 usage error.\n";

// Whether --json is anywhere on the command line, so that a failure found
// before it is read still answers with a document.
bool g_json = false;

// Format: printf's text as a string.
std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[1024];
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
}

// Fail: a run that ends without the table: the message on the standard
// error and, with --json, one document naming it on the standard output,
// so that a reader of the output always gets one. Returns status.
int Fail(int status, const std::string &msg) {
    std::fprintf(stderr, "tsrn-table: %s\n", msg.c_str());
    if (g_json) {
        std::string out = "{\"tool\":\"tsrn-table\",";
        json::AppendField(out, "version", TSRN_VERSION);
        out += ",";
        json::AppendField(out, "error", msg);
        out += ",\"status\":" + std::to_string(status) + "}\n";
        std::fputs(out.c_str(), stdout);
    }
    return status;
}

struct Options {
    std::string qmgr;
    bool json = false;
    int cxpVersion = 9;
    bool set = false;
    std::string setChannel;
    long setCount = 0;
};

// Text of any bytes for the terminal: control, C1 and invalid bytes as
// \xNN, so a name from the table can neither hide nor move the view.
std::string Shown(const std::string &text) { return json::EscapeText(text); }

// A path or object name for the terminal: as Shown, but its backslashes
// (the Windows mapping's "Global\" and Windows paths) stay single.
std::string ShownPath(const std::string &text) {
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find('\\', from)) != std::string::npos; from = at + 1)
        out += Shown(text.substr(from, at - from)) + '\\';
    return out + Shown(text.substr(from));
}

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
                Fail(kUsage, std::string(name) + " needs a value");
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
            if (!v) return kUsage;
            if (!ParseCount(v, &n) || n < kToolMQCXPVersionMin || n > kToolMQCXPVersionMax)
                return Fail(kUsage, "--mqcxp-version needs a number from 1 to 99");
            o->cxpVersion = static_cast<int>(n);
        } else if (a == "--set-active") {
            const char *v = value("--set-active");
            if (!v) return kUsage;
            const char *eq = std::strrchr(v, '=');
            if (eq == nullptr || eq == v || !ParseCount(eq + 1, &o->setCount))
                return Fail(kUsage, "--set-active needs CHANNEL=COUNT with a count of 0 or more");
            o->set = true;
            o->setChannel.assign(v, static_cast<size_t>(eq - v));
        } else {
            return Fail(kUsage, "unknown argument " + a + " (see --help)");
        }
    }
    if (o->qmgr.empty() || o->qmgr.size() >= kQNameSize)
        return Fail(kUsage, Format("--qmgr NAME is needed (at most %d characters)", kQNameSize - 1));
    if (o->set && (o->setChannel.size() >= kChlNameSize || o->json))
        return Fail(kUsage, Format("--set-active takes a channel name of at most %d characters, without --json",
                                   kChlNameSize - 1));
    return kOk;
}

// The configuration of the queue manager, read as one MQXR_INIT call of
// the exit reads it: the key file and the log follow from it. On Windows
// the parameter file is the one beside this program, as beside the DLL.
bool ReadConfiguration(const Options &o, WorkStorage *w) {
    Collect collect;
    InitEmerg(w);
    ResetSettings(w);
    w->log.pLogSink = &collect;
    w->call.lExitParmsVersion = o.cxpVersion;
    w->call.lExitReason = MQXR_INIT;
    w->read.bFirstReading = 1;
    CopyText(w->call.QMgrName, sizeof w->call.QMgrName, o.qmgr.c_str());
    CopyField(w->set.QMgrShortName, sizeof w->set.QMgrShortName, w->call.QMgrName, 8, nullptr);
    w->set.bUseIniFile = 1;
    bool ok = plat::kWindows ? w->found.IniFilePath[0] != '\0'
                             : ProcessMQSiniFile(w->call.QMgrName, w, nullptr) == ReadResult::kGoOn &&
                                   ProcessMQSiniFile_qm_ini(w->call.QMgrName, w, nullptr) == ReadResult::kGoOn;
    if (ok && ReadParameterFile(ParameterRead{nullptr, true, nullptr}, w) != ReadResult::kGoOn)
        std::fprintf(stderr, "tsrn-table: the parameter file holds errors (see tsrn-check); read as far as it goes\n");
    for (const std::string &l : collect.lines) std::fprintf(stderr, "tsrn-table: %s\n", ShownPath(l).c_str());
    w->log.pLogSink = nullptr;
    return ok;
}

// The parts of a table in either layout: the Linux segment, or the
// Windows mapping (no marker, capacity or standby data).
struct Layout {
    bool mapping;
    const char *where;  // the key file or the mapping's name
    int32_t *pMarker;   // null in the mapping
    int32_t *pEntryCount;
    ChannelEntry *pEntries;
    int32_t places;
};

#if defined(_WIN32)
Layout MappingLayout(MappingTable *m, const char *name) {
    return {true, name, nullptr, &m->EntryCount, m->Entries, kMappingCapacity};
}
#else
Layout SegmentLayout(ChannelTable *t, const char *keyFile) {
    return {false, keyFile, &t->Marker, &t->EntryCount, t->Entries, kTableCapacity};
}
#endif

// One moment of the table, copied, with what is wrong with it.
struct Snapshot {
    int32_t marker = 0, entryCount = 0, capacity = 0, tmpTime = 0;
    char masterTime[kMasterTimeSize] = {};
    std::vector<ChannelEntry> entries;  // the ones that can be shown
    std::string damage;                 // "" when the table is sound; "; " between findings
};

void AddDamage(Snapshot *s, const std::string &what) { s->damage += (s->damage.empty() ? "" : "; ") + what; }

// The damage of a table that the exit uses as it is (marked, or the
// mapping): what no call of ours writes, and what the exit does about it.
void CheckValues(const Layout &l, Snapshot *s) {
    if (!l.mapping && s->capacity < 1)
        AddDamage(s, "Capacity " + std::to_string(s->capacity) +
                         " below 1: the exit refuses every channel not yet in the table");
    for (size_t i = 0; i < s->entries.size(); ++i)
        if (s->entries[i].Active < 0)
            AddDamage(s, "entry " + std::to_string(i) + " (" + s->entries[i].Name + ") has Active " +
                             std::to_string(s->entries[i].Active) +
                             " below 0: the exit refuses its starts until --set-active sets the count");
}

void Take(const Layout &l, Snapshot *s) {
    if (!l.mapping) {
        const ChannelTable *t = reinterpret_cast<const ChannelTable *>(l.pMarker);
        s->marker = t->Marker;
        s->capacity = t->Capacity;
        s->tmpTime = t->lTmpTime;
        std::memcpy(s->masterTime, t->master_time, sizeof s->masterTime);
        s->masterTime[kMasterTimeSize - 1] = '\0';
        if (s->marker != kTableMarker) AddDamage(s, "no marker: the exit makes it a new, empty table at its next start");
    }
    const int32_t count = *l.pEntryCount;
    s->entryCount = count;
    const int shown = count < 0 ? 0 : count > l.places ? l.places : count;
    if (count < 0 || count > l.places)
        AddDamage(s, "EntryCount " + std::to_string(count) + " outside 0.." + std::to_string(l.places));
    for (int i = 0; i < shown; ++i) {
        ChannelEntry e;
        std::memcpy(&e, &l.pEntries[i], sizeof e);
        if (std::memchr(e.Name, '\0', kTableNameSize) == nullptr) {
            AddDamage(s, "entry " + std::to_string(i) + " has a name without terminator");
            break;
        }
        s->entries.push_back(e);
    }
    if (l.mapping || s->marker == kTableMarker) CheckValues(l, s);
}

void PrintText(const Options &o, const Layout &l, const Snapshot &s) {
    if (l.mapping) {
        std::printf("channel table of %s (mapping %s)\n", Shown(o.qmgr).c_str(), ShownPath(l.where).c_str());
        std::printf("  entries %d  places %d\n", s.entryCount, l.places);
    } else {
        std::printf("channel table of %s (key file %s)\n", Shown(o.qmgr).c_str(), ShownPath(l.where).c_str());
        std::printf("  marker %d  entries %d  capacity %d\n", s.marker, s.entryCount, s.capacity);
        if (s.masterTime[0] != '\0' || s.tmpTime != 0) {
            const int sec = s.tmpTime;
            std::printf("  standby: master_time %s  last check %02d:%02d:%02d (lTmpTime %d)\n",
                        Shown(s.masterTime).c_str(), sec / 3600 % 100, sec / 60 % 60, sec % 60, sec);
        }
    }
    if (!s.damage.empty()) std::printf("  damaged: %s\n", Shown(s.damage).c_str());
    std::printf("  %-20s %8s %8s %8s\n", "CHANNEL", "LIMIT", "ACTIVE", "PEAK");
    for (const ChannelEntry &e : s.entries)
        std::printf("  %-20s %8d %8d %8d\n", Shown(e.Name).c_str(), e.Limit, e.Active, e.Peak);
}

// One JSON object, valid UTF-8 whatever bytes the names hold: a name that
// is not valid UTF-8 is written with U+FFFD and its bytes in "<field>_hex".
void PrintJson(const Options &o, const Layout &l, const Snapshot &s) {
    std::string out = "{";
    json::AppendField(out, "qmgr", o.qmgr);
    out += ',';
    json::AppendField(out, l.mapping ? "mapping" : "keyFile", l.where);
    if (l.mapping) {
        out += ",\"entryCount\":" + std::to_string(s.entryCount) + ",\"places\":" + std::to_string(l.places);
    } else {
        out += ",\"marker\":" + std::to_string(s.marker) +
               ",\"initialised\":" + (s.marker == kTableMarker ? "true" : "false") +
               ",\"entryCount\":" + std::to_string(s.entryCount) + ",\"capacity\":" + std::to_string(s.capacity) +
               ',';
        json::AppendField(out, "masterTime", s.masterTime);
        out += ",\"lTmpTime\":" + std::to_string(s.tmpTime);
    }
    out += ',';
    if (s.damage.empty())
        out += "\"damage\":null";
    else
        json::AppendField(out, "damage", s.damage);
    out += ",\"entries\":[";
    for (size_t i = 0; i < s.entries.size(); ++i) {
        const ChannelEntry &e = s.entries[i];
        out += i ? ",{" : "{";
        json::AppendField(out, "channel", e.Name);
        out += ",\"limit\":" + std::to_string(e.Limit) + ",\"active\":" + std::to_string(e.Active) +
               ",\"peak\":" + std::to_string(e.Peak) + "}";
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
}

// SetActive: the entry of the channel gets the count, under the channel
// lock, and the exit's log a line about it.
int SetActive(const Options &o, WorkStorage *w, const Layout &l) {
    if (LockChannelSem(w) == kLockRefused)
        return Fail(kFailed, "the lock set of " + o.qmgr + " is not trusted; nothing changed");
    int rc = kFailed;
    const int32_t count = __atomic_load_n(l.pEntryCount, __ATOMIC_ACQUIRE);
    const bool marked = l.pMarker == nullptr || __atomic_load_n(l.pMarker, __ATOMIC_ACQUIRE) == kTableMarker;
    ChannelEntry *found = nullptr;
    if (marked && count >= 0 && count <= l.places)
        for (int32_t i = 0; i < count && found == nullptr; ++i) {
            char name[kTableNameSize + 1];
            std::memcpy(name, l.pEntries[i].Name, kTableNameSize);
            name[kTableNameSize] = '\0';
            if (std::memchr(l.pEntries[i].Name, '\0', kTableNameSize) != nullptr && o.setChannel == name)
                found = &l.pEntries[i];
        }
    if (found == nullptr) {
        Fail(kFailed, "channel " + o.setChannel + " has no entry in the table of " + o.qmgr +
                          " (or the table is damaged); nothing changed");
    } else {
        const int32_t was = __atomic_load_n(&found->Active, __ATOMIC_ACQUIRE);
        __atomic_store_n(&found->Active, static_cast<int32_t>(o.setCount), __ATOMIC_RELEASE);
        if (__atomic_load_n(&found->Peak, __ATOMIC_ACQUIRE) < o.setCount)
            __atomic_store_n(&found->Peak, static_cast<int32_t>(o.setCount), __ATOMIC_RELEASE);
        CopyText(w->call.ChannelName, sizeof w->call.ChannelName, o.setChannel.c_str());
        char who[128];
        plat::CurrentUserText(who, sizeof who);
        LogFmt(0, w, "tsrn-table: Active of Channel [%s] set from [%d] to [%ld] by %s", o.setChannel.c_str(), was,
               o.setCount, who);
        std::printf("%s: active of %s set from %d to %ld\n", o.qmgr.c_str(), o.setChannel.c_str(), was, o.setCount);
        rc = kOk;
    }
    FreeChannelSem(w);
    return rc;
}

// Show or SetActive on a table in either layout.
int Act(const Options &o, WorkStorage *w, const Layout &l) {
    if (o.set) return SetActive(o, w, l);
    auto s = std::make_unique<Snapshot>();
    Take(l, s.get());
    if (o.json)
        PrintJson(o, l, *s);
    else
        PrintText(o, l, *s);
    return s->damage.empty() ? kOk : kFailed;
}

#if defined(_WIN32)
// The Windows table: the mapping the keeper holds. Nothing is made: with no
// keeper running there is no table.
int OnMapping(const Options &o, WorkStorage *w) {
    char name[kMutexNameSize];
    ShrMemName(name, sizeof name, w->call.QMgrName);
    int err = 0;
    char why[128];
    void *h = plat::OpenNamedMapping(name, o.set, &err);
    if (h == nullptr)
        return Fail(kFailed, Format("no channel table for %s (mapping %s): %s", o.qmgr.c_str(), name,
                                    plat::ErrorText(err, why, sizeof why)));
    void *p = plat::MapNamedView(h, kMappingSize, o.set, &err);
    if (p == nullptr) {
        plat::CloseNamedHandle(h);
        return Fail(kFailed, Format("cannot map the channel table of %s: %s", o.qmgr.c_str(),
                                    plat::ErrorText(err, why, sizeof why)));
    }
    const int rc = Act(o, w, MappingLayout(static_cast<MappingTable *>(p), name));
    plat::UnmapNamedView(p);
    plat::CloseNamedHandle(h);
    return rc;
}
#else

// NotOurs: why a key file that this user may not trust is not used, said
// as whose it is.
// One that others may write is no one's table; one of another user is
// that user's, to be read as that user (root included: the exit run as
// the queue manager's user trusts only its own and root's).
std::string NotOurs(const Options &o, const char *keyFile) {
    plat::KeyFileLook look{};
    if (plat::LookAtKeyFile(keyFile, &look) != 0) {
        char why[128];
        return "no channel table for " + Shown(o.qmgr) + ": key file " + ShownPath(keyFile) + ": " +
               plat::ErrorText(plat::kUntrustedObject, why, sizeof why);
    }
    constexpr unsigned long long kOthersWrite = 02;  // S_IWOTH
    if ((look.mode & kOthersWrite) != 0)
        return "the key file " + ShownPath(keyFile) + " of " + Shown(o.qmgr) +
               "'s channel table is writable by others: the exit does not use it, nor does this tool";
    char name[256];
    const bool named = plat::UserNameOf(look.owner, name, sizeof name) == 0 && name[0] != '\0';
    const std::string id = std::to_string(look.owner);
    const std::string who = named ? "user " + Shown(name) + " (uid " + id + ")" : "uid " + id;
    const std::string as = named ? Shown(name) : "'#" + id + "'";
    return "the channel table of " + Shown(o.qmgr) + " (key file " + ShownPath(keyFile) + ") belongs to " + who +
           ", not to this user: run tsrn-table as that user (sudo -u " + as + " tsrn-table --qmgr " + Shown(o.qmgr) +
           ")";
}
#endif

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) g_json = g_json || std::strcmp(argv[i], "--json") == 0;
    if (int rc = Parse(argc, argv, &o)) return rc;
    auto w = std::make_unique<WorkStorage>();
    if (!ReadConfiguration(o, w.get())) return Fail(kFailed, "the configuration of " + o.qmgr + " cannot be read");
#if defined(_WIN32)
    return OnMapping(o, w.get());
#else

    char keyFile[kKeyPathSize];
    if (long needed = KeyFilePath(w.get(), KeyFile::kChannelTable, keyFile))
        return Fail(kFailed, Format("the key file path would be %ld characters, over 127", needed));
    int key = -1;
    int err = plat::KeyOfFile(keyFile, kIpcProjectId, &key, false);
    char why[128];
    if (err == plat::kUntrustedObject) return Fail(kFailed, NotOurs(o, keyFile));
    if (err != 0)
        return Fail(kFailed, Format("no channel table for %s: key file %s: %s", o.qmgr.c_str(), keyFile,
                                    plat::ErrorText(err, why, sizeof why)));
    const int id = plat::SharedSegment(key, kTableSegmentSize, false, &err);
    if (id < 0)
        return Fail(kFailed, Format("no channel table for %s (key file %s): %s", o.qmgr.c_str(), keyFile,
                                    plat::ErrorText(err, why, sizeof why)));
    void *p = plat::AttachSegment(id, !o.set, &err);
    if (p == nullptr)
        return Fail(kFailed, Format("cannot attach the channel table of %s: %s", o.qmgr.c_str(),
                                    plat::ErrorText(err, why, sizeof why)));
    const int rc = Act(o, w.get(), SegmentLayout(static_cast<ChannelTable *>(p), keyFile));
    plat::DetachSegment(p);
    return rc;
#endif
}
