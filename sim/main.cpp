// tsrn-sim: plays channel instances through the built exit module the way
// a channel agent does, away from the host's state, and tells whether the
// connection would be accepted.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent.h"
#include "decision.h"
#include "json.h"
#include "replay.h"
#include "table_view.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sandbox.h"
#endif

#ifndef TSRN_DEFAULT_MODULE
#define TSRN_DEFAULT_MODULE ""
#endif
#ifndef TSRN_DEFAULT_CONFIG
#define TSRN_DEFAULT_CONFIG ""
#endif

namespace fs = std::filesystem;
using namespace tsrn_sim;

namespace {

constexpr int kAccepted = 0, kRefused = 1, kSetupError = 2;

const char kUsage[] =
    "usage: tsrn-sim [options]\n"
    "\n"
    "Plays channel instances through the exit module as a channel agent does:\n"
    "INIT, INIT_SEC, SEC_PARMS and TERM by default. Prints every call's response\n"
    "and the fields the exit changed, the log lines the run added and a verdict.\n"
    "Exit status: 0 accepted, 1 refused, 2 usage or set-up error (with --cases:\n"
    "0 every case as expected, 1 some not, 2 usage or set-up error; with\n"
    "--replay: 0 no decision changed, 1 some did, 2 usage or set-up error or\n"
    "nothing replayed).\n"
    "\n"
    "The module:\n"
    "  --module PATH         exit module (default: the one this build made, or\n"
    "                        installed, the installed one)\n"
    "  --exit-name NAME      security-exit attribute (default Tessaryn(BlockExit))\n"
    "The channel:\n"
    "  --channel NAME        channel name (default TSRN.SVRCONN)\n"
    "  --type TYPE           SVRCONN, RECEIVER, SENDER, SERVER, REQUESTER,\n"
    "                        CLUSRCVR, CLUSSDR, CLNTCONN or a number (default SVRCONN)\n"
    "  --qmgr NAME           queue manager (default QM1)\n"
    "  --conname TEXT        connection name (default 127.0.0.1)\n"
    "  --user ID             remote user id\n"
    "  --mca-user ID         MCA user id of the channel definition\n"
    "  --partner NAME        partner name\n"
    "  --fap N               FAP level (default 12)\n"
    "  --scydata TEXT        security user data, e.g. '10.1.*;-d'\n"
    "  --ssl-peer DN         distinguished name of the partner's certificate\n"
    "  --ssl-issuer DN       distinguished name of its issuer\n"
    "  --client-user ID      security parameters sent by the client: user id...\n"
    "  --client-password PW  ...and password (never shown)\n"
    "  --cd-version N        channel definition version (default 11)\n"
    "  --mqcxp-version N     exit parameter block version, 1 to 99 (default 9),\n"
    "                        the name tsrn-check and tsrn-table use;\n"
    "                        --cxp-version is the same\n"
    "  --exit-id N           exit id passed (default 11, security exit)\n"
    "The run:\n"
    "  --sequence LIST       exit reasons, names or numbers, e.g.\n"
    "                        INIT,INIT_SEC,SEC_PARMS,TERM (the default)\n"
    "  --instances N         instances played at once, step by step (default 1)\n"
    "  --keep-going          make every call even after a refusal (an agent\n"
    "                        would go straight to TERM)\n"
    "  --pause-before-term FILE  before the instances' MQXR_TERM calls, wait\n"
    "                        until FILE exists (60 s at most), so the instances\n"
    "                        stay running while a test acts beside them\n"
    "  --log-dir DIR         watch this directory's *.log files as well\n"
    "  --cases FILE          play every case of FILE (one a line: accept,\n"
    "                        accept=USER or refuse, then channel options as\n"
    "                        above) in one run; prints each mismatch, then\n"
    "                        \"N passed, M failed\"; status 0 when none failed\n"
    "  --replay FILE...      play every decision of the audit records FILE (more\n"
    "                        files may follow, or --replay again) against the\n"
    "                        configuration;\n"
    "                        prints each decision that changes, then \"N unchanged,\n"
    "                        M changed\"; status 0 when none changed, 1 when some\n"
    "                        did (with --qmgr, --config or --host-config, --module\n"
    "                        and --json only)\n"
    "  --json                one JSON document on standard output instead\n"
    "  --dry-run-log FILE    also append the run's log lines to FILE (a log of\n"
    "                        the dry run's own, never under /var/mqm), with\n"
    "                        the system log lines marked \"syslog: \"\n"
    "  --dry-run-records FILE  also append the audit records the run wrote\n"
    "                        (AuditRecords=Y;) to FILE, never under /var/mqm:\n"
    "                        records for tsrn-report and --replay\n"
    "Configuration:\n"
    "  --config DIR          a /var/mqm tree (mqs.ini, qmgrs/QM/qm.ini,\n"
    "                        exits/Tessaryn.ini); default the shipped (or the\n"
    "                        installed) example\n"
    "  --host-config         use this host's real /var/mqm configuration\n"
    "  --version             this program's version and the module's (the one\n"
    "                        --module names, else the default)\n"
    "  --help                this text\n"
    "\n"
    "Isolation (Linux): the module runs in private mount, IPC, UTS and PID\n"
    "namespaces (a user namespace when not root). /var/mqm and /tmp are fresh\n"
    "private file systems, /dev is a folder of our own (a few devices and\n"
    "/dev/log, a socket of our own: system log lines are shown, not sent),\n"
    "/proc is a fresh read-only one showing only the run's own processes,\n"
    "/sys and every other mount are made read-only (or the run stops), so\n"
    "nothing of the host is written: no log, no key file, no semaphore or\n"
    "shared memory, no host name or kernel setting. /var/mqm is\n"
    "filled from --config DIR, or with --host-config from copies of the host's\n"
    "/var/mqm/mqs.ini, qmgrs/*/qm.ini and the trees of exits/ and exits64/\n"
    "(links kept as links, *.log left out); a file that cannot be copied as it\n"
    "is (unreadable to this user, a pipe or device, over 64 MiB) stops the run.\n"
    "Limits of --host-config: the dry run starts with an empty log and an empty\n"
    "channel table, so MAXCHL= counts only this run's instances and no log\n"
    "cycling is seen; configuration outside /var/mqm (a DataPath=, an FN= file)\n"
    "is read in place; a LogPath= outside /var/mqm cannot be written and the\n"
    "exit's lines then go to its fallback file in the private /var/mqm/exits.\n"
    "The dry-run lines are printed, and kept in --dry-run-log FILE when given.\n"
    "Windows: no isolation; the module's own Tessaryn.ini and log beside the\n"
    "DLL are used, and --config and --host-config are not supported.\n";

// Whether path lies under /var/mqm (links and ".." resolved as far as the
// path exists), where the exit's own logs are kept.
bool InQueueManagerTree(const std::string &path) {
    // Both sides resolved: /var/mqm itself is often a link to a shared disk.
    auto resolved = [](const fs::path &p) {
        std::error_code ec;
        fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
        return (ec ? fs::absolute(p, ec).lexically_normal() : r).generic_string();
    };
    const std::string text = resolved(path);
    for (const std::string &top : {std::string("/var/mqm"), resolved("/var/mqm")})
        if (text == top || text.rfind(top + "/", 0) == 0) return true;
    return false;
}

#ifndef TSRN_TOOL_VERSION
#define TSRN_TOOL_VERSION "unknown"
#endif

// The version a module file names in its "@(#)Tessaryn " mark, read from
// the file without loading it; "unknown" when it names none.
std::string ModuleVersion(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "unknown";
    static const char kMark[] = "@(#)Tessaryn ";
    const size_t markLen = sizeof kMark - 1;
    std::string window;
    std::string found;
    char buf[65536];
    size_t n;
    while (found.empty() && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        window.append(buf, n);
        size_t at = window.find(kMark);
        if (at != std::string::npos && window.find('\0', at) != std::string::npos) {
            found = window.substr(at + markLen, std::min<size_t>(window.find('\0', at) - at - markLen, 16));
            break;
        }
        // Keep what a mark cut by the block's end needs.
        if (window.size() > markLen + 16) window.erase(0, window.size() - markLen - 16);
    }
    std::fclose(f);
    return found.empty() ? "unknown" : found;
}

// PauseBeforeTerm: a step hook that, before an MQXR_TERM step,
// waits until the file exists (60 s at most), looking every 50 ms.
std::function<void(MQLONG)> PauseBeforeTerm(const std::string &file) {
    return [file](MQLONG reason) {
        if (reason != MQXR_TERM) return;
        std::error_code ec;
        for (int i = 0; i < 1200 && !std::filesystem::exists(file, ec); ++i) {
#if defined(_WIN32)
            Sleep(50);
#else
            usleep(50000);
#endif
        }
    };
}

bool ParseInt(const std::string &text, long min, long max, long *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

std::string ExecutableDir() {
#if defined(_WIN32)
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return "";
    return fs::path(buf).parent_path().string();
#else
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? "" : p.parent_path().string();
#endif
}

#ifndef TSRN_BUILD_DIR
#define TSRN_BUILD_DIR ""
#define TSRN_INSTALLED_MODULE ""
#define TSRN_INSTALLED_MODULE_REL ""
#define TSRN_INSTALLED_CONFIG ""
#define TSRN_INSTALLED_CONFIG_REL ""
#endif

// Whether this program runs from the build tree that made it (else it was
// installed, and its defaults are the installed module and example).
bool RunsFromBuildTree() {
    std::error_code ec;
    return std::strlen(TSRN_BUILD_DIR) == 0 || fs::equivalent(ExecutableDir(), TSRN_BUILD_DIR, ec);
}

// An installed default: beside this program as the install laid it out (so
// under a scratch root too), else at its absolute place; "" for none.
std::string Installed(const char *relative, const char *absolute) {
    std::error_code ec;
    const std::string dir = ExecutableDir();
    if (!dir.empty() && std::strlen(relative) > 0) {
        fs::path p = (fs::path(dir) / relative).lexically_normal();
        if (fs::exists(p, ec)) return p.string();
    }
    return fs::exists(absolute, ec) ? absolute : "";
}

std::string DefaultConfig() {
    if (RunsFromBuildTree()) return TSRN_DEFAULT_CONFIG;
    return Installed(TSRN_INSTALLED_CONFIG_REL, TSRN_INSTALLED_CONFIG);
}

std::string DefaultModule() {
    std::error_code ec;
    if (!RunsFromBuildTree()) {
        const std::string m = Installed(TSRN_INSTALLED_MODULE_REL, TSRN_INSTALLED_MODULE);
        if (!m.empty()) return m;
    } else if (std::strlen(TSRN_DEFAULT_MODULE) > 0 && fs::exists(TSRN_DEFAULT_MODULE, ec)) {
        return TSRN_DEFAULT_MODULE;
    }
    std::string dir = ExecutableDir();
#if defined(_WIN32)
    const char *name = "Tessaryn.dll";
#else
    const char *name = "Tessaryn";
#endif
    for (const char *rel : {"..", "."}) {
        fs::path p = fs::path(dir) / rel / name;
        if (!dir.empty() && fs::exists(p, ec)) return p.lexically_normal().string();
    }
    return TSRN_DEFAULT_MODULE;
}

// Opens the dry run's own log for appending. The open never waits (a pipe
// at the name would hold the run for good) and only a regular file is
// taken.
bool OpenDryRunLog(const std::string &option, const std::string &path, FILE **out, std::string *error) {
#if defined(_WIN32)
    (void)option;
    *out = std::fopen(path.c_str(), "ab");
    if (*out == nullptr) *error = "cannot open " + path + ": " + std::strerror(errno);
    return *out != nullptr;
#else
    struct stat before;
    if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        *error = option + " " + path + " is not a regular file";
        return false;
    }
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = option + " " + path + " is not a regular file";
        return false;
    }
    *out = fdopen(fd, "a");
    if (*out == nullptr) {
        close(fd);
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
#endif
}

#if !defined(_WIN32)
using Files = std::vector<std::pair<std::string, std::string>>;

// The host's configuration as the sandbox's /var/mqm will hold it.
struct HostConfig {
    Files files;
    std::vector<std::string> dirs;
    Files links;
};

// Reads a whole regular file of the host, or says why it cannot. The open
// never waits (a pipe in a file's place would hold the run for good).
bool ReadHostFile(const fs::path &path, std::string *content, std::string *error) {
    auto fail = [&](const std::string &why) {
        *error = "cannot read " + path.string() + " (" + why + "): run the dry run as the queue manager's user";
        return false;
    };
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = "cannot reproduce " + path.string() + ": not a regular file";
        return false;
    }
    content->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            return fail(std::strerror(err));
        }
        if (n == 0) break;
        content->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Copies one entry of the host's exits trees: folders and symbolic links as
// they are, regular files by content. Anything else, or a file too large to
// copy, stops the dry run, whose answer would otherwise not be the exit's.
bool CopyHostEntry(const fs::directory_entry &e, const std::string &rel, HostConfig *out, std::string *error) {
    std::error_code ec;
    const fs::file_status st = e.symlink_status(ec);
    if (ec) {
        *error = "cannot look at " + e.path().string() + " (" + ec.message() + ")";
        return false;
    }
    if (fs::is_symlink(st)) {
        out->links.emplace_back(rel, fs::read_symlink(e.path(), ec).string());
        if (ec) *error = "cannot read the link " + e.path().string() + " (" + ec.message() + ")";
        return !ec;
    }
    if (fs::is_directory(st)) {
        out->dirs.push_back(rel);
        return true;
    }
    if (!fs::is_regular_file(st)) {
        *error = "cannot reproduce " + e.path().string() + ": not a regular file, folder or link";
        return false;
    }
    if (e.path().extension() == ".log") return true;  // logs: the dry run starts with none
    constexpr std::uintmax_t kMaxCopy = 64u << 20;
    if (e.file_size(ec) > kMaxCopy) {
        *error = "cannot copy " + e.path().string() + ": larger than 64 MiB";
        return false;
    }
    std::string content;
    if (!ReadHostFile(e.path(), &content, error)) return false;
    out->files.emplace_back(rel, std::move(content));
    return true;
}

// Copies of the host's queue-manager configuration: mqs.ini, every
// qmgrs/*/qm.ini and the whole trees of exits/ and exits64/ but their logs.
bool CollectHostConfig(HostConfig *out, std::string *error) {
    const fs::path root = "/var/mqm";
    std::error_code ec;
    if (!fs::is_regular_file(root / "mqs.ini", ec)) {
        *error = "no /var/mqm/mqs.ini: this is not a queue manager's host";
        return false;
    }
    std::string content;
    if (!ReadHostFile(root / "mqs.ini", &content, error)) return false;
    out->files.emplace_back("mqs.ini", content);
    for (fs::directory_iterator it(root / "qmgrs", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry qm(it->path() / "qm.ini", ec);
        std::error_code ec2;
        if (!fs::exists(qm.symlink_status(ec2))) continue;
        if (!CopyHostEntry(qm, "qmgrs/" + it->path().filename().string() + "/qm.ini", out, error)) return false;
    }
    for (const char *dir : {"exits", "exits64"}) {
        std::error_code ec3;
        for (fs::recursive_directory_iterator it(root / dir, ec3), end; !ec3 && it != end; it.increment(ec3)) {
            const std::string rel = std::string(dir) + "/" + it->path().lexically_relative(root / dir).string();
            if (!CopyHostEntry(*it, rel, out, error)) return false;
        }
        if (ec3 && ec3 != std::errc::no_such_file_or_directory) {
            *error = "cannot read /var/mqm/" + std::string(dir) + " (" + ec3.message() + ")";
            return false;
        }
    }
    return true;
}

#endif

// The channel's count in the table, or "none" while it has no entry.
std::string ActiveShown(int active) { return active < 0 ? "none" : std::to_string(active); }

void PrintCall(const CallOutcome &c) {
    if (c.skipped) {
        std::printf("  %-10s skipped (the agent has given up on this instance)\n", ReasonName(c.reason).c_str());
        return;
    }
    std::printf("  %-10s %s (%d) response2 %d\n", ReasonName(c.reason).c_str(), ResponseName(c.response).c_str(),
                static_cast<int>(c.response), static_cast<int>(c.response2));
    for (const FieldChange &f : c.changes)
        std::printf("      %s: \"%s\" -> \"%s\"\n", f.field.c_str(), f.before.c_str(), f.after.c_str());
    for (const std::string &o : c.otherChanges) std::printf("      unexpected change of %s\n", o.c_str());
    if (c.activeBefore >= 0 || c.activeAfter >= 0)
        std::printf("      channel table: active %s -> %s\n", ActiveShown(c.activeBefore).c_str(),
                    ActiveShown(c.activeAfter).c_str());
}

// A rule that decided and where it stands (file "" when the module named
// none).
struct RuleRef {
    std::string kind, text;
    std::string file;
    long line = 0;
    std::vector<std::string> also;  // "file:line"; the module names one place
};

RuleRef RefOf(const VerdictRule &v, const std::string &root) {
    RuleRef r;
    const size_t eq = v.text.find('=');
    r.kind = eq == std::string::npos ? "" : v.text.substr(0, eq + 1);
    r.text = eq == std::string::npos ? v.text : v.text.substr(eq + 1);
    r.file = v.file.empty() ? "" : ShownFile(v.file, root);
    r.line = v.line;
    return r;
}

// Where a rule stands, for the decision lines.
std::string RuleAt(const RuleRef &r) {
    std::string at =
        r.file.empty() ? std::string("(in no file the dry run can read)") : r.file + ":" + std::to_string(r.line) + ":";
    if (!r.also.empty()) {
        at += " (the same rule also at";
        for (const std::string &a : r.also) at += " " + a;
        at += ")";
    }
    return at + " " + r.kind + r.text;
}

// The decision of a single instance, as the module's verdict and records
// tell it: for a refused connection the filter and its line, for an
// accepted one the MCA user the agent runs under and what chose it; the
// deciding rules with their place.
struct Decision {
    bool accepted = false;
    bool warned = false;       // accepted, but warn-only mode let a refusal through
    std::string filter, line;  // a refusal's (for warned, the first would-be refusal's)
    std::vector<RuleRef> rules;
    std::string rulesNote;  // why no rule is shown, or ""
    std::string runsAs, shortMca, longMca, chosenBy;
    bool chosenByRule = false;
    RuleRef chosenRule;
};

// The module's verdict of the instance's last decided call.
bool LastVerdict(const InstanceResult &ir, ModuleVerdict *v) {
    for (auto c = ir.calls.rbegin(); c != ir.calls.rend(); ++c)
        if (!c->skipped && !c->verdict.empty()) return ParseVerdict(c->verdict, v);
    return false;
}

// The decision as the module gave it; root is the folder the run's
// private /var/mqm was copied from ("" when the files are the real ones).
Decision Explain(const SessionResult &result, const std::string &root) {
    const InstanceResult &ir = result.instances[0];
    ModuleVerdict v;
    const bool haveVerdict = LastVerdict(ir, &v);
    Decision d;
    d.accepted = ir.accepted;
    if (!haveVerdict) d.rulesNote = "the module gives no verdict (it exports no TessarynLastVerdict)";
    d.warned = ir.accepted && haveVerdict && v.outcome == "warned";
    if (!ir.accepted || d.warned) {
        d.filter = FilterShown(haveVerdict ? v.filter : "");
        if (!v.lines.empty()) d.line = v.lines[0];
    }
    for (const VerdictRule &r : v.rules) d.rules.push_back(RefOf(r, root));
    if (!ir.accepted) return d;

    d.runsAs = ir.user;
    d.shortMca = ir.shortMca;
    d.longMca = ir.longMca;
    if (ir.longMcaIsClients) {
        d.chosenBy = "the client's security parameters (USESECPARMS=Y)";
    } else if (v.hasMca && v.hasMcaRule) {
        d.chosenByRule = true;
        d.chosenRule = RefOf(v.mcaRule, root);
        d.chosenBy = "the " + d.chosenRule.kind + " rule " + RuleAt(d.chosenRule);
    } else if (v.hasMca) {
        d.chosenBy = "an MCA= rule";
    } else {
        d.chosenBy = "the channel definition";
    }
    return d;
}

void PrintDecision(const Decision &d) {
    if (d.warned)
        std::printf("decision  accepted in warn-only mode, would be refused by %s\n", d.filter.c_str());
    else if (d.accepted)
        std::printf("decision  accepted\n");
    else
        std::printf("decision  refused by %s\n", d.filter.c_str());
    if ((!d.accepted || d.warned) && !d.line.empty()) std::printf("  line    %s\n", d.line.c_str());
    for (const RuleRef &r : d.rules) std::printf("  rule    %s\n", RuleAt(r).c_str());
    if (!d.rulesNote.empty()) std::printf("  rule    not shown: %s\n", d.rulesNote.c_str());
    if (!d.accepted) return;
    std::printf("  runs as %s (short MCA user id \"%s\", long \"%s\")\n",
                d.runsAs.empty() ? "(blank)" : d.runsAs.c_str(), Printable(d.shortMca).c_str(),
                Printable(d.longMca).c_str());
    std::printf("  chosen by %s\n", d.chosenBy.c_str());
}

// ---- the JSON view ------------------------------------------------------------

// A JSON object put together field by field; every string goes through
// json::AppendField, so the document stays valid whatever bytes it holds.
class Obj {
public:
    Obj &Str(const char *name, const std::string &value) {
        Sep();
        json::AppendField(out_, name, value);
        return *this;
    }
    Obj &Num(const char *name, long long value) { return Raw(name, std::to_string(value)); }
    Obj &Bool(const char *name, bool value) { return Raw(name, value ? "true" : "false"); }
    Obj &Null(const char *name) { return Raw(name, "null"); }
    // A value that is JSON already (an object, an array, a number).
    Obj &Raw(const char *name, const std::string &value) {
        Sep();
        out_ += '"';
        out_ += name;
        out_ += "\":";
        out_ += value;
        return *this;
    }
    std::string Done() const { return out_ + "}"; }

private:
    void Sep() { out_ += out_.size() > 1 ? "," : ""; }
    std::string out_ = "{";
};

// A JSON array of the given elements, each JSON already.
std::string Array(const std::vector<std::string> &items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

std::string StrArray(const std::vector<std::string> &items) {
    std::vector<std::string> quoted;
    for (const std::string &s : items) {
        std::string q;
        json::AppendString(q, s);
        quoted.push_back(q);
    }
    return Array(quoted);
}

std::string CallJson(const CallOutcome &c) {
    Obj o;
    o.Str("reason", ReasonName(c.reason)).Num("reason_code", c.reason).Bool("skipped", c.skipped);
    if (c.skipped) return o.Done();
    o.Str("response", ResponseName(c.response)).Num("response_code", c.response).Num("response2", c.response2);
    std::vector<std::string> changes;
    for (const FieldChange &f : c.changes)
        changes.push_back(Obj().Str("field", f.field).Str("before", f.before).Str("after", f.after).Done());
    o.Raw("changes", Array(changes)).Raw("unexpected_changes", StrArray(c.otherChanges));
    if (c.activeBefore >= 0 || c.activeAfter >= 0) {
        Obj t;
        if (c.activeBefore >= 0) t.Num("active_before", c.activeBefore); else t.Null("active_before");
        if (c.activeAfter >= 0) t.Num("active_after", c.activeAfter); else t.Null("active_after");
        o.Raw("channel_table", t.Done());
    }
    return o.Done();
}

std::string RuleJson(const RuleRef &r) {
    Obj o;
    o.Str("kind", r.kind).Str("text", r.kind + r.text);
    if (r.file.empty()) o.Null("file").Null("line"); else o.Str("file", r.file).Num("line", r.line);
    return o.Raw("also_at", StrArray(r.also)).Done();
}

// The decision as JSON; outcome "none" when the run decided nothing.
std::string DecisionJson(const Decision *d, bool decided, bool accepted) {
    Obj o;
    if (!decided) return o.Str("outcome", "none").Done();
    o.Str("outcome", accepted ? "accepted" : "refused");
    if (d == nullptr) return o.Done();  // several instances: see each one's
    // A warned decision was let in, but names the refusal warn-only mode
    // let through, as the text answer does.
    if (d->accepted && !d->warned) o.Null("filter").Null("line"); else o.Str("filter", d->filter).Str("line", d->line);
    std::vector<std::string> rules;
    for (const RuleRef &r : d->rules) rules.push_back(RuleJson(r));
    o.Raw("rules", Array(rules));
    if (d->rulesNote.empty()) o.Null("rules_not_shown"); else o.Str("rules_not_shown", d->rulesNote);
    if (!d->accepted) return o.Null("mca_user").Bool("warned", false).Done();
    Obj m;
    m.Str("runs_as", d->runsAs).Str("short", d->shortMca).Str("long", d->longMca).Str("chosen_by", d->chosenBy);
    if (d->chosenByRule) m.Raw("rule", RuleJson(d->chosenRule)); else m.Null("rule");
    return o.Raw("mca_user", m.Done()).Bool("warned", d->warned).Done();
}

std::string ChannelJson(const ChannelOptions &ch) {
    Obj o;
    o.Str("name", ch.channel).Str("type", ChannelTypeName(ch.channelType)).Str("qmgr", ch.qmgr).Str("conname", ch.conname);
    o.Str("user", ch.remoteUser).Str("mca_user", ch.mcaUser).Str("partner", ch.partner).Str("scydata", ch.scydata);
    if (ch.hasSslPeer) o.Str("ssl_peer", ch.sslPeer);
    if (ch.hasSslIssuer) o.Str("ssl_issuer", ch.sslIssuer);
    if (ch.hasClient) o.Str("client_user", ch.clientUser);  // never the password
    return o.Done();
}

std::string InstancesJson(const SessionResult &result) {
    std::vector<std::string> out;
    for (const InstanceResult &ir : result.instances) {
        std::vector<std::string> calls;
        for (const CallOutcome &c : ir.calls) calls.push_back(CallJson(c));
        Obj o;
        o.Raw("calls", Array(calls)).Str("outcome", ir.accepted ? "accepted" : "refused");
        if (ir.accepted) o.Str("user", ir.user).Str("mca_user_short", ir.shortMca).Str("mca_user_long", ir.longMca);
        else o.Null("user");
        out.push_back(o.Done());
    }
    return Array(out);
}

// ---- the command line ------------------------------------------------------------

// What the command line asks for.
struct Cli {
    SessionOptions session;
    std::string modulePath, configDir = DefaultConfig();
    bool hostConfig = false, configGiven = false, json = false, version = false;
    std::vector<std::string> extraLogDirs;
    std::string dryRunLogPath, dryRunRecordsPath, casesPath;
    std::vector<std::string> replayFiles;
    std::vector<std::string> operands;  // words that are no option, kept in replayFiles as well
};

enum class Applied { kDone, kUnknown, kBad };

// Options of a channel and of its run, the ones a case line may hold too:
// applies arg (with its value from next when it takes one) to *s.
Applied ApplySessionOption(const std::string &arg, bool hasValue, const std::function<bool(std::string *)> &next,
                           SessionOptions *s, std::string *error) {
    ChannelOptions &ch = s->channel;
    if (arg == "--keep-going" && !hasValue) {
        s->stopOnRefusal = false;
        return Applied::kDone;
    }
    static const char *const kValued[] = {"--channel", "--type", "--qmgr", "--conname", "--user", "--mca-user",
                                          "--partner", "--fap", "--scydata", "--exit-name", "--ssl-peer",
                                          "--ssl-issuer", "--client-user", "--client-password", "--cd-version",
                                          "--cxp-version", "--mqcxp-version", "--exit-id", "--sequence", "--instances",
                                          "--pause-before-term"};
    if (std::find(std::begin(kValued), std::end(kValued), arg) == std::end(kValued)) return Applied::kUnknown;
    std::string v;
    if (!next(&v)) {
        *error = arg + " needs a value";
        return Applied::kBad;
    }
    long n = 0;
    if (arg == "--channel") ch.channel = v;
    else if (arg == "--type") {
        if (!ParseChannelType(v, &ch.channelType)) *error = "unknown channel type " + v;
    } else if (arg == "--qmgr") ch.qmgr = v;
    else if (arg == "--conname") ch.conname = v;
    else if (arg == "--user") ch.remoteUser = v;
    else if (arg == "--mca-user") ch.mcaUser = v;
    else if (arg == "--partner") ch.partner = v;
    else if (arg == "--scydata") ch.scydata = v;
    else if (arg == "--exit-name") ch.exitName = v;
    else if (arg == "--ssl-peer") {
        ch.hasSslPeer = true;
        ch.sslPeer = v;
    } else if (arg == "--ssl-issuer") {
        ch.hasSslIssuer = true;
        ch.sslIssuer = v;
    } else if (arg == "--client-user") {
        ch.hasClient = true;
        ch.clientUser = v;
    } else if (arg == "--client-password") {
        ch.hasClient = true;
        ch.clientPassword = v;
    } else if (arg == "--pause-before-term") {
        s->beforeStep = PauseBeforeTerm(v);
    } else if (arg == "--sequence") {
        std::string bad;
        if (!ParseSequence(v, &s->sequence, &bad)) *error = "unknown exit reason \"" + bad + "\"";
    } else {
        const bool cxp = arg == "--cxp-version" || arg == "--mqcxp-version";
        long min = arg == "--instances" ? 1 : INT32_MIN, max = arg == "--instances" ? 10000 : INT32_MAX;
        if (cxp) min = kToolMQCXPVersionMin, max = kToolMQCXPVersionMax;
        if (!ParseInt(v, min, max, &n))
            *error = cxp ? arg + " needs a number from 1 to 99: " + v : "bad number for " + arg + ": " + v;
        else if (arg == "--fap") ch.fapLevel = static_cast<MQLONG>(n);
        else if (arg == "--cd-version") ch.cdVersion = static_cast<MQLONG>(n);
        else if (arg == "--cxp-version" || arg == "--mqcxp-version") ch.cxpVersion = static_cast<MQLONG>(n);
        else if (arg == "--exit-id") ch.exitId = static_cast<MQLONG>(n);
        else s->instances = static_cast<int>(n);
    }
    return error->empty() ? Applied::kDone : Applied::kBad;
}

// Options as a list of words (the command line, or a case line): each is
// handed to apply as its name, whether "=VALUE" came with it, and a
// source of its value. "" when all were taken, else the message.
std::string ParseWords(const std::vector<std::string> &words,
                       const std::function<Applied(const std::string &, bool, const std::function<bool(std::string *)> &,
                                                   std::string *)> &apply) {
    for (size_t i = 0; i < words.size(); ++i) {
        std::string arg = words[i], value;
        bool hasValue = false;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        auto next = [&](std::string *out) {
            if (hasValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= words.size()) return false;
            *out = words[++i];
            return true;
        };
        std::string error;
        const Applied a = apply(arg, hasValue, next, &error);
        if (a == Applied::kBad) return error;
        if (a == Applied::kUnknown) return "unknown option " + words[i];
    }
    return "";
}

// "" when every text field of the channel fits the channel definition; a
// value that did not would reach the exit cut, and the dry run would
// answer for another channel than the one asked.
std::string FieldsFit(const ChannelOptions &ch) {
    const struct {
        const char *option;
        const std::string &value;
        size_t max;
    } fields[] = {
        {"--channel", ch.channel, 20},  {"--qmgr", ch.qmgr, 48},          {"--conname", ch.conname, 264},
        {"--scydata", ch.scydata, 32},  {"--partner", ch.partner, 48},    {"--exit-name", ch.exitName, 128},
    };
    for (const auto &f : fields)
        if (f.value.size() > f.max)
            return std::string(f.option) + " holds " + std::to_string(f.value.size()) +
                   " characters; the channel definition has room for " + std::to_string(f.max);
    return "";
}

// ---- the table of cases -----------------------------------------------------------

// One line of a cases file: the verdict it expects (and the user, when
// given) for the connection its options describe.
struct Case {
    long line = 0;
    bool expectAccept = false;
    bool expectUser = false;
    std::string user;
    SessionOptions session;
};

// Splits a line into words at blanks; '...' keeps everything up to the
// next quote, "..." too but with \" and \\ for a quote and a backslash.
// False with a message when a quote is left open.
bool SplitWords(const std::string &line, std::vector<std::string> *words, std::string *error) {
    std::string word;
    bool inWord = false;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord) words->push_back(word);
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                *error = "a quote (') is not closed";
                return false;
            }
            word += line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else if (c == '"') {
            size_t j = i + 1;
            while (j < line.size() && line[j] != '"') {
                if (line[j] == '\\' && j + 1 < line.size() && (line[j + 1] == '"' || line[j + 1] == '\\')) ++j;
                word += line[j++];
            }
            if (j >= line.size()) {
                *error = "a quote (\") is not closed";
                return false;
            }
            i = j + 1;
        } else {
            word += c;
            ++i;
        }
    }
    if (inWord) words->push_back(word);
    return true;
}

// Options a case line may not hold: they choose the module and the
// configuration, which every case of a run shares.
bool RunWideOption(const std::string &word) {
    const std::string name = word.substr(0, word.find('='));
    for (const char *o : {"--module", "--config", "--host-config", "--log-dir", "--dry-run-log", "--dry-run-records", "--cases", "--json",
                          "--version", "--help", "--replay"})
        if (name == o) return true;
    return false;
}

// Reads a cases file: blank lines and lines starting with '#' are left
// out; every other line is an expectation ("accept", "accept=USER" or
// "refuse") and options of tsrn-sim for the channel, on top of base. The
// file is read whole before the sandbox hides the host's files.
bool ReadCases(const std::string &path, const SessionOptions &base, std::vector<Case> *cases, std::string *error) {
    // Only a regular file: a pipe at the name would hold the run for good.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        *error = "the cases file " + path + " is " + (fs::exists(path, ec) ? "not a regular file" : "not there");
        return false;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = "cannot read the cases file " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    std::stringstream all;
    all << f.rdbuf();
    const std::string content = all.str();
    std::istringstream in(content);
    std::string text;
    for (long n = 1; std::getline(in, text); ++n) {
        auto bad = [&](const std::string &what) {
            *error = path + ":" + std::to_string(n) + ": " + what;
            return false;
        };
        std::vector<std::string> words;
        std::string splitError;
        if (!SplitWords(text, &words, &splitError)) return bad(splitError);
        if (words.empty() || words[0][0] == '#') continue;
        Case c;
        c.line = n;
        c.session = base;
        const std::string &expect = words[0];
        if (expect == "refuse") {
            c.expectAccept = false;
        } else if (expect == "accept" || expect.rfind("accept=", 0) == 0) {
            c.expectAccept = true;
            c.expectUser = expect != "accept";
            if (c.expectUser) c.user = expect.substr(7);
        } else {
            return bad("\"" + json::EscapeText(expect) + "\" is no expectation: begin the line with accept, accept=USER or refuse");
        }
        words.erase(words.begin());
        for (const std::string &w : words)
            if (RunWideOption(w))
                return bad(w.substr(0, w.find('=')) + " holds for the whole run: give it on the command line");
        std::string optionError = ParseWords(words, [&](const std::string &arg, bool hasValue,
                                                        const std::function<bool(std::string *)> &next,
                                                        std::string *e) {
            return ApplySessionOption(arg, hasValue, next, &c.session, e);
        });
        if (optionError.empty()) optionError = FieldsFit(c.session.channel);
        if (!optionError.empty()) return bad(optionError);
        cases->push_back(std::move(c));
    }
    if (cases->empty()) {
        *error = "the cases file " + path + " holds no case";
        return false;
    }
    return true;
}

// What a case got, and whether that is what it expected.
struct CaseResult {
    bool decided = false, accepted = false, passed = false;
    std::string user;  // the first instance's, when accepted
    std::string mismatch;  // what differs, for a failed case
};

CaseResult Judge(const Case &c, const SessionResult &r) {
    CaseResult out;
    out.decided = r.decided;
    out.accepted = r.accepted;
    if (r.accepted && !r.instances.empty()) out.user = r.instances[0].user;
    auto shown = [](const std::string &u) { return u.empty() ? std::string("(blank)") : u; };
    const std::string expected = c.expectAccept ? "accept" + (c.expectUser ? " as " + shown(c.user) : "") : "refuse";
    if (!r.decided) {
        out.mismatch = "expected " + expected + ", got no decision (the sequence has no INIT_SEC or SEC_MSG call)";
        return out;
    }
    if (r.accepted != c.expectAccept) {
        out.mismatch = "expected " + expected + ", got " + (r.accepted ? "accepted as " + shown(out.user) : "refused");
        return out;
    }
    if (c.expectUser)
        for (const InstanceResult &ir : r.instances)
            if (ir.user != c.user) {
                out.mismatch = "expected " + expected + ", got accepted as " + shown(ir.user);
                return out;
            }
    out.passed = true;
    return out;
}

// ---- the run ---------------------------------------------------------------------

// What every session of the run shares once the module is loaded and the
// sandbox made.
struct Run {
    const Module *module = nullptr;
    std::string moduleVersion;  // read before the sandbox hides the file
    std::string where;
    std::string shownRoot;  // the folder the private /var/mqm was copied from, "" for none
    FILE *dryRunLog = nullptr;
    FILE *dryRunRecords = nullptr;  // the audit records, apart from the log lines
};

// The head of the JSON document every answer of the run begins with.
Obj JsonHead(const Run &run) {
    Obj o;
    o.Str("tool", "tsrn-sim").Str("version", TSRN_TOOL_VERSION);
    o.Raw("module", Obj().Str("path", run.module->path()).Str("version", run.moduleVersion).Done());
    return o.Str("config", run.where);
}

// Whether a line the run added is an audit record (of a *.jsonl file).
bool IsRecord(const LogLine &l) {
    return l.file.size() >= 6 && l.file.compare(l.file.size() - 6, 6, ".jsonl") == 0;
}

// Appends a session's log lines to the dry run's own log and its audit
// records to the dry run's records, where the run keeps them; the two never
// mix, so each file reads as the exit's own does. Returns how many it kept.
size_t KeepLines(const Run &run, const SessionResult &result, const std::vector<std::string> &sys) {
    size_t kept = 0;
    for (const LogLine &l : result.log) {
        FILE *to = IsRecord(l) ? run.dryRunRecords : run.dryRunLog;
        if (to == nullptr) continue;
        std::fprintf(to, "%s\n", l.line.c_str());
        ++kept;
    }
    if (run.dryRunLog == nullptr) return kept;
    for (const std::string &l : sys) std::fprintf(run.dryRunLog, "syslog: %s\n", l.c_str());
    return kept + sys.size();
}

// The system log lines the exit sent since the last call (Linux: kept
// private by the sandbox).
std::vector<std::string> SyslogLines() {
#if defined(_WIN32)
    return {};
#else
    return sandbox::TakeDevLogLines();
#endif
}

// One session as the command line asks, told as text or as one JSON
// document; its status is the verdict's.
int PlayOne(const Cli &cli, Run &run) {
    const SessionOptions &session = cli.session;
    const ChannelOptions &ch = session.channel;
    if (!cli.json) {
        std::printf("module   %s (Tessaryn %s)\n", run.module->path().c_str(), run.moduleVersion.c_str());
        std::printf("config   %s\n", run.where.c_str());
        std::printf("channel  %s type %s qmgr %s conname %s", ch.channel.c_str(),
                    ChannelTypeName(ch.channelType).c_str(), ch.qmgr.c_str(), ch.conname.c_str());
        if (!ch.remoteUser.empty()) std::printf(" user %s", ch.remoteUser.c_str());
        if (!ch.mcaUser.empty()) std::printf(" mca-user %s", ch.mcaUser.c_str());
        if (ch.hasClient) std::printf(" client-user %s client-password ***", ch.clientUser.c_str());
        std::printf("\nscydata  [%s]\n", ch.scydata.c_str());
    }
    SessionResult result = RunSession(*run.module, session);
    const std::vector<std::string> sys = SyslogLines();
    const size_t kept = KeepLines(run, result, sys);
    Decision decision;
    const bool single = result.instances.size() == 1 && result.decided;
    if (single) decision = Explain(result, run.shownRoot);
    const int status = !result.decided ? kSetupError : result.accepted ? kAccepted : kRefused;

    if (cli.json) {
        Obj o = JsonHead(run);
        o.Raw("channel", ChannelJson(ch)).Raw("instances", InstancesJson(result));
        std::vector<std::string> log;
        for (const LogLine &l : result.log) log.push_back(Obj().Str("file", l.file).Str("line", l.line).Done());
        o.Raw("log", Array(log)).Raw("syslog", StrArray(sys));
        if (run.dryRunLog != nullptr)
            o.Raw("dry_run_log", Obj().Str("path", cli.dryRunLogPath).Num("lines", static_cast<long long>(kept)).Done());
        if (run.dryRunRecords != nullptr) o.Str("dry_run_records", cli.dryRunRecordsPath);
        o.Raw("decision", DecisionJson(single ? &decision : nullptr, result.decided, result.accepted));
        o.Num("status", status);
        std::printf("%s\n", o.Done().c_str());
        return status;
    }
    for (size_t i = 0; i < result.instances.size(); ++i) {
        std::printf("instance %zu\n", i + 1);
        for (const CallOutcome &c : result.instances[i].calls) PrintCall(c);
    }
    std::string filesSeen;
    for (const LogLine &l : result.log)
        if (("," + filesSeen + ",").find("," + l.file + ",") == std::string::npos)
            filesSeen += (filesSeen.empty() ? "" : ",") + l.file;
    if (result.log.empty()) {
        std::printf("log      no lines added\n");
    } else {
        std::printf("log      lines added to %s", filesSeen.c_str());
#if !defined(_WIN32)
        std::printf(" (private to this run)");
#endif
        std::printf(":\n");
        for (const LogLine &l : result.log) std::printf("  %s\n", l.line.c_str());
    }
    if (!sys.empty()) {
        std::printf("syslog   lines the exit sent (kept private):\n");
        for (const std::string &s : sys) std::printf("  %s\n", s.c_str());
    }
    if (run.dryRunLog != nullptr || run.dryRunRecords != nullptr) {
        std::string where = run.dryRunLog != nullptr ? cli.dryRunLogPath : "";
        if (run.dryRunRecords != nullptr) where += (where.empty() ? "" : " and ") + cli.dryRunRecordsPath;
        std::printf("log      %zu lines kept in %s\n", kept, where.c_str());
    }
    if (single) PrintDecision(decision);
    if (!result.decided) {
        // Nothing refused, but the exit never made its decision either.
        std::printf("no decision: the sequence has no INIT_SEC or SEC_MSG call\n");
        return kSetupError;
    }
    for (size_t i = 0; i < result.instances.size(); ++i) {
        const InstanceResult &ir = result.instances[i];
        std::string verdict = ir.accepted ? "accepted as user " + (ir.user.empty() ? std::string("(blank)") : ir.user)
                                          : std::string("refused");
        if (result.instances.size() > 1)
            std::printf("instance %zu: %s\n", i + 1, verdict.c_str());
        else
            std::printf("%s\n", verdict.c_str());
    }
    if (result.instances.size() > 1) std::printf("%s\n", result.accepted ? "accepted" : "refused");
    return status;
}

// Every case of a cases file, played in this one run against the same
// module and configuration: each mismatch is told with the decision that
// was made instead, then "N passed, M failed"; status 0 when none failed.
int PlayCases(const Cli &cli, Run &run, const std::vector<Case> &cases) {
    size_t passed = 0, failed = 0;
    std::vector<std::string> items;
    if (!cli.json) {
        std::printf("module   %s (Tessaryn %s)\n", run.module->path().c_str(), run.moduleVersion.c_str());
        std::printf("config   %s\n", run.where.c_str());
        std::printf("cases    %zu from %s\n", cases.size(), cli.casesPath.c_str());
    }
    for (const Case &c : cases) {
        SessionResult result = RunSession(*run.module, c.session);
        KeepLines(run, result, SyslogLines());
        const CaseResult got = Judge(c, result);
        ++(got.passed ? passed : failed);
        const bool single = result.instances.size() == 1 && result.decided;
        Decision decision;
        if (single && (cli.json || !got.passed)) decision = Explain(result, run.shownRoot);
        if (cli.json) {
            Obj o;
            o.Num("line", c.line).Str("expect", c.expectAccept ? "accept" : "refuse");
            if (c.expectUser) o.Str("expect_user", c.user); else o.Null("expect_user");
            o.Raw("channel", ChannelJson(c.session.channel));
            o.Str("outcome", !got.decided ? "none" : got.accepted ? "accepted" : "refused");
            if (got.decided && got.accepted) o.Str("user", got.user); else o.Null("user");
            o.Bool("passed", got.passed);
            if (got.passed) o.Null("mismatch"); else o.Str("mismatch", got.mismatch);
            o.Raw("decision", DecisionJson(single ? &decision : nullptr, result.decided, result.accepted));
            items.push_back(o.Done());
            continue;
        }
        if (got.passed) continue;
        std::printf("%s:%ld: %s\n", cli.casesPath.c_str(), c.line, got.mismatch.c_str());
        if (single) PrintDecision(decision);
    }
    const int status = failed == 0 ? kAccepted : kRefused;
    if (cli.json) {
        Obj o = JsonHead(run);
        o.Str("cases_file", cli.casesPath).Raw("cases", Array(items));
        o.Num("passed", static_cast<long long>(passed)).Num("failed", static_cast<long long>(failed)).Num("status", status);
        std::printf("%s\n", o.Done().c_str());
    } else {
        std::printf("%zu passed, %zu failed\n", passed, failed);
    }
    return status;
}

// A usage or set-up error: its message on standard error, and with --json
// a document saying so on standard output as well.
int Stop(const Cli &cli, const std::string &message, bool usage) {
    if (usage)
        std::fprintf(stderr, "tsrn-sim: %s\n(see tsrn-sim --help)\n", message.c_str());
    else
        std::fprintf(stderr, "tsrn-sim: %s\n", message.c_str());
    if (cli.json)
        std::printf("%s\n", Obj().Str("tool", "tsrn-sim").Str("version", TSRN_TOOL_VERSION).Str("error", message)
                                .Num("status", kSetupError).Done().c_str());
    return kSetupError;
}

}  // namespace

int main(int argc, char **argv) {
    Cli cli;
    bool help = false;
    const std::vector<std::string> words(argv + 1, argv + argc);
    // --json is known before any message is given.
    for (const std::string &w : words) cli.json = cli.json || w == "--json";
    const std::string bad = ParseWords(words, [&](const std::string &arg, bool hasValue,
                                                  const std::function<bool(std::string *)> &next, std::string *error) {
        if ((arg == "--help" || arg == "-h") && !hasValue) help = true;
        else if (arg == "--version" && !hasValue) cli.version = true;
        else if (arg == "--json" && !hasValue) cli.json = true;
        else if (arg == "--host-config" && !hasValue) cli.hostConfig = true;
        else if (!hasValue && !arg.empty() && arg[0] != '-') {
            cli.operands.push_back(arg);
            cli.replayFiles.push_back(arg);
        }
        else if (arg == "--module" || arg == "--config" || arg == "--log-dir" || arg == "--dry-run-log" ||
                 arg == "--dry-run-records" || arg == "--cases" || arg == "--replay") {
            std::string v;
            if (!next(&v)) {
                *error = arg + " needs a value";
                return Applied::kBad;
            }
            if (arg == "--module") cli.modulePath = v;
            else if (arg == "--config") {
                cli.configDir = v;
                cli.configGiven = true;
            } else if (arg == "--log-dir") cli.extraLogDirs.push_back(v);
            else if (arg == "--dry-run-log") cli.dryRunLogPath = v;
            else if (arg == "--dry-run-records") cli.dryRunRecordsPath = v;
            else if (arg == "--replay") cli.replayFiles.push_back(v);
            else cli.casesPath = v;
        } else {
            return ApplySessionOption(arg, hasValue, next, &cli.session, error);
        }
        return Applied::kDone;
    });
    if (help) {
        std::fputs(kUsage, stdout);
        return kAccepted;
    }
    if (!bad.empty()) return Stop(cli, bad, true);
    // Words that are no option are more files of records after --replay, as
    // a shell pattern gives them (--replay Tessaryn*.jsonl); alone they mean
    // nothing.
    if (!cli.operands.empty() && cli.replayFiles.size() == cli.operands.size())
        return Stop(cli, "unknown option " + cli.operands[0], true);
    if (cli.version) {
        // The module named, else the one a run would load.
        const std::string m = cli.modulePath.empty() ? DefaultModule() : cli.modulePath;
        std::error_code ec;
        if (!cli.modulePath.empty() && !fs::is_regular_file(m, ec)) return Stop(cli, "no module " + m, true);
        if (cli.json) {
            Obj o;
            o.Str("tool", "tsrn-sim").Str("version", TSRN_TOOL_VERSION);
            if (m.empty()) o.Null("module");
            else o.Raw("module", Obj().Str("path", m).Str("version", ModuleVersion(m)).Done());
            std::printf("%s\n", o.Done().c_str());
            return kAccepted;
        }
        std::printf("tsrn-sim %s\n", TSRN_TOOL_VERSION);
        if (m.empty())
            std::printf("module   none found (give --module PATH)\n");
        else
            std::printf("module   %s (Tessaryn %s)\n", m.c_str(), ModuleVersion(m).c_str());
        return kAccepted;
    }
    if (cli.hostConfig && cli.configGiven) return Stop(cli, "--config and --host-config exclude each other", true);
    const std::string fit = FieldsFit(cli.session.channel);
    if (!fit.empty()) return Stop(cli, fit, true);
    std::string error;
    // The records of a replay are opened while the host's files can be seen.
    Replay replay;
    if (!cli.replayFiles.empty()) {
        const std::string refused = ReplayRefusedOption(words);
        if (!refused.empty()) return Stop(cli, refused, true);
        if (!replay.Open(cli.replayFiles, &error)) return Stop(cli, error, true);
    }
    // The cases are read while the host's files can be seen.
    std::vector<Case> cases;
    if (!cli.casesPath.empty() && !ReadCases(cli.casesPath, cli.session, &cases, &error)) return Stop(cli, error, true);
    if (cli.modulePath.empty()) cli.modulePath = DefaultModule();
    if (cli.modulePath.empty()) return Stop(cli, "no module: give --module PATH", true);

    // The agent loads the module before anything else; its version is read
    // from its file now, while the sandbox does not yet hide it.
    std::unique_ptr<Module> module = Module::Load(cli.modulePath, &error);
    if (!module) return Stop(cli, error, false);
    Run run;
    run.module = module.get();
    run.moduleVersion = ModuleVersion(module->path());

    // The dry run's own log, opened before the sandbox hides the host.
    const struct {
        const char *option;
        const std::string &path;
        FILE **file;
    } kept[] = {{"--dry-run-log", cli.dryRunLogPath, &run.dryRunLog},
                {"--dry-run-records", cli.dryRunRecordsPath, &run.dryRunRecords}};
    for (const auto &k : kept) {
        if (k.path.empty()) continue;
        if (InQueueManagerTree(k.path))
            return Stop(cli, std::string(k.option) + " " + k.path +
                                 " lies under /var/mqm, where the exit's own logs are: choose a file elsewhere", true);
        if (!OpenDryRunLog(k.option, k.path, k.file, &error)) return Stop(cli, error, false);
    }

    SessionOptions &session = cli.session;
#if defined(_WIN32)
    if (cli.hostConfig || cli.configGiven)
        return Stop(cli, "--config and --host-config are not supported on Windows: the module reads the Tessaryn.ini beside it", true);
    session.logDirs = {fs::path(cli.modulePath).parent_path().string()};
    run.where = "Tessaryn.ini and log beside " + cli.modulePath + " (no isolation on Windows)";
#else
    HostConfig host;
    Files &files = host.files;
    if (cli.hostConfig) {
        if (!CollectHostConfig(&host, &error)) return Stop(cli, error, false);
        run.where = "copies of this host's /var/mqm configuration";
    } else {
        std::error_code ec;
        if (cli.configDir.empty() || !fs::is_directory(cli.configDir, ec))
            return Stop(cli, "no configuration folder " + cli.configDir, true);
        if (!sandbox::ReadTree(cli.configDir, &files, &error)) return Stop(cli, error, false);
        run.where = cli.configDir;
    }
    sandbox::Options box;
    box.varMqmFiles = files;
    box.varMqmDirs = host.dirs;
    box.varMqmLinks = host.links;
    box.privateDevLog = true;
    if (!sandbox::Enter(box, &error)) return Stop(cli, "cannot make the private sandbox: " + error, false);
    sandbox::StartDevLogDrain(true);
    // A configuration names any path it likes for its log: the run goes on
    // only when nothing outside the private trees can be written.
    std::vector<std::string> writable = sandbox::MakeHostReadOnly();
    if (!writable.empty()) {
        for (const std::string &w : writable) std::fprintf(stderr, "tsrn-sim: cannot make %s read-only\n", w.c_str());
        return Stop(cli, "refusing a dry run that could write to this host", false);
    }
    run.where += " (as a private /var/mqm)";
    // Wherever the configuration sends the log, it lands in a private tree.
    session.logTrees = {"/var/mqm", "/tmp", "/dev/shm"};
    if (!cli.hostConfig) run.shownRoot = cli.configDir;
    // A limited channel's count, as the exit's default key file finds it.
    session.tableKeyFile = TableKeyFile(session.channel.qmgr);
#endif
    for (const std::string &d : cli.extraLogDirs) session.logDirs.push_back(d);
    for (Case &c : cases) {
        c.session.logDirs = session.logDirs;
        c.session.logTrees = session.logTrees;
        c.session.tableKeyFile = session.tableKeyFile.empty() ? "" : TableKeyFile(c.session.channel.qmgr);
    }
    if (!cli.replayFiles.empty()) {
        ReplaySetup setup;
        setup.qmgr = session.channel.qmgr;
        setup.logDirs = session.logDirs;
        setup.logTrees = session.logTrees;
        // On Linux the sandbox's log files are the replay's own and are
        // dropped as it goes; on Windows they are the real ones beside the
        // module and are left alone.
#if defined(_WIN32)
        setup.dropLogs = false;
#else
        setup.dropLogs = true;
#endif
        setup.shownRoot = run.shownRoot;
        setup.toolVersion = TSRN_TOOL_VERSION;
        setup.moduleVersion = run.moduleVersion;
        setup.where = run.where;
        return replay.Run(*run.module, setup, cli.json, stdout);
    }
    const int status = cases.empty() ? PlayOne(cli, run) : PlayCases(cli, run, cases);
    if (run.dryRunLog != nullptr) std::fclose(run.dryRunLog);
    if (run.dryRunRecords != nullptr) std::fclose(run.dryRunRecords);
    return status;
}
