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
#include <sstream>
#include <string>
#include <vector>

#include "agent.h"
#include "decision.h"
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

// A replay at a higher trace level plays the session a second time. On
// Linux it runs in the private sandbox, so its lines and counts vanish with
// it; on Windows the module writes beside itself, into the real log (and a
// limited channel's real table), so the session is played once only.
#if defined(_WIN32)
constexpr bool kPrivateReplay = false;
#else
constexpr bool kPrivateReplay = true;
#endif

namespace {

constexpr int kAccepted = 0, kRefused = 1, kSetupError = 2;

const char kUsage[] =
    "usage: tsrn-sim [options]\n"
    "\n"
    "Plays channel instances through the exit module as a channel agent does:\n"
    "INIT, INIT_SEC, SEC_PARMS and TERM by default. Prints every call's response\n"
    "and the fields the exit changed, the log lines the run added and a verdict.\n"
    "Exit status: 0 accepted, 1 refused, 2 usage or set-up error.\n"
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
    "  --cxp-version N       exit parameter block version (default 9)\n"
    "  --exit-id N           exit id passed (default 11, security exit)\n"
    "The run:\n"
    "  --sequence LIST       exit reasons, names or numbers, e.g.\n"
    "                        INIT,INIT_SEC,SEC_PARMS,TERM (the default)\n"
    "  --instances N         instances played at once, step by step (default 1)\n"
    "  --pause-before-term FILE  before the instances' MQXR_TERM calls, wait\n"
    "                        until FILE exists (60 s at most), so the instances\n"
    "                        stay running while a test acts beside them\n"
    "  --keep-going          make every call even after a refusal (an agent\n"
    "                        would go straight to TERM)\n"
    "  --log-dir DIR         watch this directory's *.log files as well\n"
    "  --dry-run-log FILE    also append the run's log lines to FILE (a log of\n"
    "                        the dry run's own, never under /var/mqm), with\n"
    "                        the system log lines marked \"syslog: \"\n"
    "Configuration:\n"
    "  --config DIR          a /var/mqm tree (mqs.ini, qmgrs/QM/qm.ini,\n"
    "                        exits/Tessaryn.ini); default the shipped (or the\n"
    "                        installed) example\n"
    "  --host-config         use this host's real /var/mqm configuration\n"
    "  --version             this program's version and the module's\n"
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

int Usage(const std::string &message) {
    std::fprintf(stderr, "tsrn-sim: %s\n(see tsrn-sim --help)\n", message.c_str());
    return kSetupError;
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
bool OpenDryRunLog(const std::string &path, FILE **out, std::string *error) {
#if defined(_WIN32)
    *out = std::fopen(path.c_str(), "ab");
    if (*out == nullptr) *error = "cannot open " + path + ": " + std::strerror(errno);
    return *out != nullptr;
#else
    struct stat before;
    if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        *error = "--dry-run-log " + path + " is not a regular file";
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
        *error = "--dry-run-log " + path + " is not a regular file";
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

// Reads a file, or "" when it cannot be read.
std::string ReadText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The SCYDATA's FN= file, named up to its ';' or the end of the first token.
std::string ScydataFile(const std::string &scydata) {
    const std::string token = scydata.substr(0, scydata.find(' '));
    size_t at = token.find("FN=");
    if (at == std::string::npos) return "";
    return token.substr(at + 3, token.find(';', at) == std::string::npos ? std::string::npos
                                                                         : token.find(';', at) - at - 3);
}

// Where a rule stands, for the decision lines.
std::string RuleAt(const std::vector<std::pair<std::string, std::string>> &files, const char *kind,
                   const std::string &text) {
    std::vector<std::string> where = FindRuleLines(files, kind, text);
    std::string at = where.empty() ? std::string("(in no file the dry run can read)") : where[0] + ":";
    if (where.size() > 1) {
        at += " (the same rule also at";
        for (size_t i = 1; i < where.size(); ++i) at += " " + where[i];
        at += ")";
    }
    return at + " " + kind + text;
}

// The decision of a single instance: for an accepted connection the MCA
// user the agent runs under and what chose it, for a refused one the
// filter that refused and its line; the deciding rules with their place.
void PrintDecision(const InstanceResult &ir, const std::vector<std::string> &texts,
                   const std::vector<std::string> *traced, const std::vector<std::pair<std::string, std::string>> &files) {
    DecidingRules rules;
    if (traced) rules = FindDecidingRules(*traced);
    if (ir.accepted) {
        std::printf("decision  accepted\n");
    } else {
        Refusal r = FindRefusal(texts);
        std::printf("decision  refused by %s\n", r.filter.c_str());
        if (!r.line.empty()) std::printf("  line    %s\n", r.line.c_str());
    }
    if (!rules.con.empty()) std::printf("  rule    %s\n", RuleAt(files, "CON=", rules.con).c_str());
    if (!rules.ssl.empty()) std::printf("  rule    %s\n", RuleAt(files, "SSL=", rules.ssl).c_str());
    if (!traced && kPrivateReplay)
        std::printf("  rule    not shown: the SCYDATA has no room for the trace flag -d1 a replay needs\n");
    else if (!traced)
        std::printf("  rule    not shown: add -d1 to the SCYDATA to see which rule decided\n");
    if (!ir.accepted) return;

    std::string by;
    bool sslSet = rules.sslSetMca, conSet = rules.conSetMca;
    if (!traced) {
        for (const std::string &t : texts) {
            sslSet = sslSet || t.rfind("SSL Set MCA userid to: [", 0) == 0;
            conSet = conSet || t.rfind("  CON Set MCA userid to [", 0) == 0;
        }
    }
    if (ir.longMcaIsClients)
        by = "the client's security parameters (USESECPARMS=Y)";
    else if (sslSet)
        by = rules.ssl.empty() ? "an SSL= rule" : "the SSL= rule " + RuleAt(files, "SSL=", rules.ssl);
    else if (conSet)
        by = rules.con.empty() ? "a CON= rule" : "the CON= rule " + RuleAt(files, "CON=", rules.con);
    else
        by = "the channel definition";
    std::printf("  runs as %s (short MCA user id \"%s\", long \"%s\")\n",
                ir.user.empty() ? "(blank)" : ir.user.c_str(), Printable(ir.shortMca).c_str(),
                Printable(ir.longMca).c_str());
    std::printf("  chosen by %s\n", by.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    SessionOptions session;
    ChannelOptions &ch = session.channel;
    std::string modulePath, configDir = DefaultConfig();
    bool hostConfig = false, configGiven = false;
    std::vector<std::string> extraLogDirs;
    std::string dryRunLogPath;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        bool hasValue = false;
        size_t eq = arg.find('=');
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
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        auto flag = [&]() { return !hasValue; };
        std::string v;
        long n = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kAccepted;
        } else if (arg == "--version" && flag()) {
            const std::string m = DefaultModule();
            std::printf("tsrn-sim %s\n", TSRN_TOOL_VERSION);
            if (m.empty())
                std::printf("module   none found (give --module PATH)\n");
            else
                std::printf("module   %s (Tessaryn %s)\n", m.c_str(), ModuleVersion(m).c_str());
            return kAccepted;
        } else if (arg == "--host-config" && flag()) {
            hostConfig = true;
        } else if (arg == "--keep-going" && flag()) {
            session.stopOnRefusal = false;
        } else if (arg == "--module" || arg == "--channel" || arg == "--type" || arg == "--qmgr" ||
                   arg == "--conname" || arg == "--user" || arg == "--mca-user" || arg == "--partner" ||
                   arg == "--fap" || arg == "--scydata" || arg == "--exit-name" || arg == "--ssl-peer" ||
                   arg == "--ssl-issuer" || arg == "--client-user" || arg == "--client-password" ||
                   arg == "--cd-version" || arg == "--cxp-version" || arg == "--exit-id" || arg == "--sequence" ||
                   arg == "--instances" || arg == "--config" || arg == "--log-dir" || arg == "--dry-run-log" ||
                   arg == "--pause-before-term") {
            if (!next(&v)) return Usage(arg + " needs a value");
            if (arg == "--module") modulePath = v;
            else if (arg == "--channel") ch.channel = v;
            else if (arg == "--type") {
                if (!ParseChannelType(v, &ch.channelType)) return Usage("unknown channel type " + v);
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
            } else if (arg == "--config") {
                configDir = v;
                configGiven = true;
            } else if (arg == "--log-dir") extraLogDirs.push_back(v);
            else if (arg == "--dry-run-log") dryRunLogPath = v;
            else if (arg == "--pause-before-term") session.beforeStep = PauseBeforeTerm(v);
            else if (arg == "--sequence") {
                std::string bad;
                if (!ParseSequence(v, &session.sequence, &bad)) return Usage("unknown exit reason \"" + bad + "\"");
            } else {
                long min = arg == "--instances" ? 1 : INT32_MIN, max = arg == "--instances" ? 10000 : INT32_MAX;
                if (!ParseInt(v, min, max, &n)) return Usage("bad number for " + arg + ": " + v);
                if (arg == "--fap") ch.fapLevel = static_cast<MQLONG>(n);
                else if (arg == "--cd-version") ch.cdVersion = static_cast<MQLONG>(n);
                else if (arg == "--cxp-version") ch.cxpVersion = static_cast<MQLONG>(n);
                else if (arg == "--exit-id") ch.exitId = static_cast<MQLONG>(n);
                else session.instances = static_cast<int>(n);
            }
        } else {
            return Usage("unknown option " + std::string(argv[i]));
        }
    }
    if (hostConfig && configGiven) return Usage("--config and --host-config exclude each other");
    // A value the channel definition cannot hold would reach the exit cut,
    // and the dry run would answer for another channel than the one asked.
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
            return Usage(std::string(f.option) + " holds " + std::to_string(f.value.size()) +
                         " characters; the channel definition has room for " + std::to_string(f.max));
    if (modulePath.empty()) modulePath = DefaultModule();
    if (modulePath.empty()) return Usage("no module: give --module PATH");

    // The agent loads the module before anything else.
    std::string error;
    std::unique_ptr<Module> module = Module::Load(modulePath, &error);
    if (!module) {
        std::fprintf(stderr, "tsrn-sim: %s\n", error.c_str());
        return kSetupError;
    }

    // The dry run's own log, opened before the sandbox hides the host.
    FILE *dryRunLog = nullptr;
    if (!dryRunLogPath.empty()) {
        if (InQueueManagerTree(dryRunLogPath))
            return Usage("--dry-run-log " + dryRunLogPath +
                         " lies under /var/mqm, where the exit's own logs are: choose a file elsewhere");
        if (!OpenDryRunLog(dryRunLogPath, &dryRunLog, &error)) {
            std::fprintf(stderr, "tsrn-sim: %s\n", error.c_str());
            return kSetupError;
        }
    }

    std::string where;
#if defined(_WIN32)
    if (hostConfig || configGiven)
        return Usage("--config and --host-config are not supported on Windows: the module reads the Tessaryn.ini beside it");
    session.logDirs = {fs::path(modulePath).parent_path().string()};
    where = "Tessaryn.ini and log beside " + modulePath + " (no isolation on Windows)";
#else
    HostConfig host;
    Files &files = host.files;
    if (hostConfig) {
        if (!CollectHostConfig(&host, &error)) {
            std::fprintf(stderr, "tsrn-sim: %s\n", error.c_str());
            return kSetupError;
        }
        where = "copies of this host's /var/mqm configuration";
    } else {
        std::error_code ec;
        if (configDir.empty() || !fs::is_directory(configDir, ec)) return Usage("no configuration folder " + configDir);
        if (!sandbox::ReadTree(configDir, &files, &error)) {
            std::fprintf(stderr, "tsrn-sim: %s\n", error.c_str());
            return kSetupError;
        }
        where = configDir;
    }
    sandbox::Options box;
    box.varMqmFiles = files;
    box.varMqmDirs = host.dirs;
    box.varMqmLinks = host.links;
    box.privateDevLog = true;
    if (!sandbox::Enter(box, &error)) {
        std::fprintf(stderr, "tsrn-sim: cannot make the private sandbox: %s\n", error.c_str());
        return kSetupError;
    }
    sandbox::StartDevLogDrain(true);
    // A configuration names any path it likes for its log: the run goes on
    // only when nothing outside the private trees can be written.
    std::vector<std::string> writable = sandbox::MakeHostReadOnly();
    if (!writable.empty()) {
        for (const std::string &w : writable) std::fprintf(stderr, "tsrn-sim: cannot make %s read-only\n", w.c_str());
        std::fprintf(stderr, "tsrn-sim: refusing a dry run that could write to this host\n");
        return kSetupError;
    }
    where += " (as a private /var/mqm)";
    // Wherever the configuration sends the log, it lands in a private tree.
    session.logTrees = {"/var/mqm", "/tmp", "/dev/shm"};
#endif
    for (const std::string &d : extraLogDirs) session.logDirs.push_back(d);

    std::printf("module   %s (Tessaryn %s)\n", module->path().c_str(), ModuleVersion(module->path()).c_str());
    std::printf("config   %s\n", where.c_str());
    std::printf("channel  %s type %s qmgr %s conname %s", ch.channel.c_str(), ChannelTypeName(ch.channelType).c_str(),
                ch.qmgr.c_str(), ch.conname.c_str());
    if (!ch.remoteUser.empty()) std::printf(" user %s", ch.remoteUser.c_str());
    if (!ch.mcaUser.empty()) std::printf(" mca-user %s", ch.mcaUser.c_str());
    if (ch.hasClient) std::printf(" client-user %s client-password ***", ch.clientUser.c_str());
    std::printf("\nscydata  [%s]\n", ch.scydata.c_str());

#if !defined(_WIN32)
    // A limited channel's count, as the exit's default key file finds it.
    session.tableKeyFile = TableKeyFile(ch.qmgr);
#endif
    SessionResult result = RunSession(*module, session);

    for (size_t i = 0; i < result.instances.size(); ++i) {
        std::printf("instance %zu\n", i + 1);
        for (const CallOutcome &c : result.instances[i].calls) PrintCall(c);
    }
    std::string files_seen;
    for (const LogLine &l : result.log)
        if (("," + files_seen + ",").find("," + l.file + ",") == std::string::npos)
            files_seen += (files_seen.empty() ? "" : ",") + l.file;
    if (result.log.empty()) {
        std::printf("log      no lines added\n");
    } else {
        std::printf("log      lines added to %s", files_seen.c_str());
#if !defined(_WIN32)
        std::printf(" (private to this run)");
#endif
        std::printf(":\n");
        for (const LogLine &l : result.log) std::printf("  %s\n", l.line.c_str());
    }
    std::vector<std::string> sys;
#if !defined(_WIN32)
    sys = sandbox::TakeDevLogLines();
    if (!sys.empty()) {
        std::printf("syslog   lines the exit sent (kept private):\n");
        for (const std::string &s : sys) std::printf("  %s\n", s.c_str());
    }
#endif
    if (dryRunLog != nullptr) {
        for (const LogLine &l : result.log) std::fprintf(dryRunLog, "%s\n", l.line.c_str());
        for (const std::string &l : sys) std::fprintf(dryRunLog, "syslog: %s\n", l.c_str());
        std::fclose(dryRunLog);
        std::printf("log      %zu lines kept in %s\n", result.log.size() + sys.size(), dryRunLogPath.c_str());
    }
    if (result.instances.size() == 1 && result.decided) {
        // Which rule decided is told by the trace lines of the same
        // session played again at trace level 3 (unless the SCYDATA already
        // traces that far); that replay's lines are not shown.
        std::vector<std::string> texts, traced;
        for (const LogLine &l : result.log) texts.push_back(l.text);
        bool haveTrace = false;
        std::string tracedScy;
        if (TracesRules(ch.scydata)) {
            traced = texts;
            haveTrace = true;
        } else if (kPrivateReplay && TracedScydata(ch.scydata, &tracedScy)) {
            SessionOptions again = session;
            again.channel.scydata = tracedScy;
            SessionResult replay = RunSession(*module, again);
            if (replay.accepted == result.accepted) {
                for (const LogLine &l : replay.log) traced.push_back(l.text);
                haveTrace = true;
            }
        }
        std::vector<std::pair<std::string, std::string>> ruleFiles;
#if defined(_WIN32)
        const std::string ini = (fs::path(modulePath).parent_path() / "Tessaryn.ini").string();
        ruleFiles.emplace_back(ini, ReadText(ini));
#else
        for (const auto &f : files)
            if (fs::path(f.first).extension() == ".ini")
                ruleFiles.emplace_back((hostConfig ? std::string("/var/mqm") : configDir) + "/" + f.first,
                                       ReadText("/var/mqm/" + f.first));
#endif
        const std::string fn = ScydataFile(ch.scydata);
        if (!fn.empty()) ruleFiles.emplace_back(fn, ReadText(fn));
        PrintDecision(result.instances[0], texts, haveTrace ? &traced : nullptr, ruleFiles);
    }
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
    return result.accepted ? kAccepted : kRefused;
}
