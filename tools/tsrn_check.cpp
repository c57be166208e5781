// tsrn-check: reads a parameter file (or an FN= file) the way the exit
// does, line by line through the exit's own ProcessData, and reports every
// line the exit would refuse with the exit's own message.
//
// The exit's messages reach the report through a log sink of the work
// storage: no log file and no system log is ever written, whatever log
// settings the checked file makes, and those settings stay the file's own
// for the settings printed at the end.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "checks/checks.h"
#include "config/config.h"
#include "config/lines.h"
#include "core/text.h"
#include "exit/exit.h"
#include "hints.h"
#include "log/log.h"
#include "platform/platform.h"
#include "shadows.h"


namespace {

const char kUsage[] =
    "usage: tsrn-check [options] [FILE]\n"
    "       tsrn-check --scydata TEXT\n"
    "\n"
    "Reads a Tessaryn parameter file the way the exit does and reports every\n"
    "line the exit would refuse, as FILE:LINE: error: <the exit's message>.\n"
    "Corrections the exit makes without refusing (LogCount= out of range and\n"
    "the like), and lines the exit reads otherwise than they look (a tag in\n"
    "another case or inside a word, two tags on a line, an indented comment,\n"
    "a CR line end, a MAXCHL= limit that is no plain number, a log name that\n"
    "leaves LogPath=), are reported as warnings.\n"
    "\n"
    "By default every section is checked as if it were in effect, so a typo\n"
    "in a section for another queue manager or channel shows up too. Lists\n"
    "and rules are counted per section in this mode; MAXCHL= numbers are only\n"
    "checked for patterns that match --channel.\n"
    "\n"
    "With --qmgr and --channel the file is applied exactly as the exit would\n"
    "apply it to that channel (only the sections in effect), and the resulting\n"
    "settings are printed, each that this build does not enforce yet marked.\n"
    "\n"
    "Without FILE, --qmgr is needed: the parameter file is then found as the\n"
    "exit finds it, through /var/mqm/mqs.ini and the queue manager's qm.ini\n"
    "(on Windows the exit reads the Tessaryn.ini beside its DLL: name it).\n"
    "\n"
    "options:\n"
    "  --fn                  FILE is a file named by SCYDATA FN=...; (blank lines\n"
    "                        are skipped, the lists start empty)\n"
    "  --qmgr NAME           queue manager name\n"
    "  --channel NAME        channel name (with --qmgr)\n"
    "  --cxp-version N       MQCXP version of the calls (default 9); ASC=,\n"
    "                        USESECPARMS= and SECPARMSOFF= need more than 5\n"
    "  --patterns TEXT       the pattern part of SCYDATA (default none: NONE;)\n"
    "  --scydata TEXT        tell what a channel's SCYDATA sets: its patterns and\n"
    "                        every flag, also those inside an FN= file name\n"
    "  --strict              warnings count as refusals for the exit status\n"
    "  --trace               show the exit's trace lines (trace level 8)\n"
    "  --version             the version of this tool and of the exit it reads as\n"
    "  -h, --help            this text\n"
    "\n"
    "exit status: 0 no line refused, 1 lines refused (or warnings, with\n"
    "--strict) or the file cannot be read, 2 usage or set-up error\n";

constexpr int kClean = 0, kRefused = 1, kUsageError = 2;

struct Options {
    std::string file;
    bool fn = false;
    bool exact = false;
    bool trace = false;
    bool strict = false;
    std::string qmgr, channel, patterns;
    int cxpVersion = 9;
};

// The exit's control characters written as '?', as its log writes them.
std::string Shown(const std::string &text) {
    std::string out = text;
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// Report: the sink the exit's messages go to while the tool reads.
class Report : public LogSink {
public:
    void Line(int, const char *text) override { lines_.emplace_back(text); }
    // The messages since the last call, oldest first.
    std::vector<std::string> Take() { return std::exchange(lines_, {}); }

private:
    std::vector<std::string> lines_;
};

class Checker {
public:
    explicit Checker(const Options &o) : opt_(o) {
        ws_ = std::make_unique<WorkStorage>();
        state_ = std::make_unique<ExitInstanceState>();
        std::memset(state_.get(), 0, sizeof *state_);
        Init();
    }

    // Finds the parameter file of --qmgr as the exit does. "" with *status
    // set when it cannot: the exit's own messages are printed first.
    std::string Discover(int *status) {
        int rc = ProcessMQSiniFile(ws_->QMgrName, ws_.get(), state_.get());
        for (const auto &m : report_.Take()) std::printf("discovery: %s\n", Shown(m).c_str());
        if (rc == 2 && ws_->QMgrDirectory[0] == '\0' && ws_->QMgrDataPath[0] == '\0') {
            // The exit would look for /qmgrs//qm.ini and refuse every call:
            // a name the administrator mistyped, most likely.
            std::fprintf(stderr, "tsrn-check: queue manager %s is not listed in /var/mqm/mqs.ini\n",
                         ws_->QMgrName);
            *status = kUsageError;
            return "";
        }
        if (rc == 2) rc = ProcessMQSiniFile_qm_ini(ws_->QMgrName, ws_.get(), state_.get());
        for (const auto &m : report_.Take()) std::printf("discovery: %s\n", Shown(m).c_str());
        if (rc != 2) {
            *status = kRefused;
            return "";
        }
        return std::string(ws_->IniFilePath) + "/" + TSRN_INI_NAME;
    }

    // Reads the file; returns the number of refused lines, or -1 when it
    // cannot be read. Warnings are counted in warnings().
    int Check(const std::string &name, bool discovered) {
        int openErr = 0;
        plat::ConfigFile file;
        const bool opened = plat::OpenConfigFile(name.c_str(), &file, &openErr);
        char reason[128];
        if (!opened && discovered && plat::IsMissingFile(openErr)) {
            std::printf("%s: not found; the exit reads no parameter file (no error)\n", name.c_str());
            return 0;
        }
        if (!opened) {
            std::printf("%s: error: cannot open: %s\n", name.c_str(), plat::ErrorText(openErr, reason, sizeof reason));
            return -1;
        }
        if (opt_.fn) {
            ws_->Patterns[0] = ws_->Users[0] = ws_->BlockUsers[0] = '\0';
        }
        BeginParameterFile(ws_.get());
        read_ = true;
        int refused = 0;
        // The exit's own reader, so lines are cut and numbered as it sees them.
        ConfigLines in(&file);
        char buf[kLineMax + 1];
        long warnedLong = 0;
        while (in.Next(buf)) {
            if (in.cut && warnedLong != in.number) {
                // The exit cuts the line here and reads the rest as a line of
                // its own, even inside a comment.
                Warn(name, in.number, "the line is longer than " + std::to_string(kLineMax) +
                                          " characters; the exit reads the rest as a new line");
                warnedLong = in.number;
            }
            if (in.holdsNul) {
                // The exit stops here and refuses the whole file; the rest
                // is still checked, to show every fault at once.
                std::printf("%s:%ld: error: the line holds a NUL byte; the exit refuses the file\n", name.c_str(),
                            in.number);
                ++refused;
                continue;
            }
            if (buf[0] == '\0') continue;
            for (const std::string &h : LineHints(buf, in.number)) Warn(name, in.number, h);
            if (buf[0] == '#') continue;
            if (opt_.fn && std::strspn(buf, " ") == std::strlen(buf)) continue;
            if (!opt_.exact) Scope(buf);
            if (RuleShadows::StartsSection(buf)) shadows_.NewSection();
            const int conBefore = ws_->lCONCount, sslBefore = ws_->lSSLCount;
            int rc = ProcessData(buf, ws_.get());
            auto msgs = report_.Take();
            if (rc == 1) ++refused;
            for (const auto &m : msgs) {
                if (rc == 1 || opt_.trace)
                    std::printf("%s:%ld: %s: %s\n", name.c_str(), in.number, rc == 1 ? "error" : "trace",
                                Shown(m).c_str());
                else
                    Warn(name, in.number, Shown(m));
            }
            if (rc == 1 && msgs.empty()) std::printf("%s:%ld: error: line refused\n", name.c_str(), in.number);
            if (rc != 1)
                for (const auto &w : shadows_.AfterLine(in.number, conBefore, sslBefore, ws_.get()))
                    Warn(name, in.number, w);
        }
        plat::CloseConfigFile(&file);
        if (in.failed) {
            std::printf("%s: error: cannot read: %s\n", name.c_str(), plat::ErrorText(in.error, reason, sizeof reason));
            return -1;
        }
        if (opt_.fn && ws_->Patterns[0] == '\0') CopyText(ws_->Patterns, sizeof ws_->Patterns, "*;");
        return refused;
    }

    // The settings in effect, each as the exit holds it. The settings this
    // build reads but does not enforce yet come first, so none of those
    // printed below looks enforced when it is not.
    void PrintSettings() const {
        const WorkStorage &w = *ws_;
        pending_.clear();
        printing_ = false;
        Settings(w);
        if (!pending_.empty()) {
            std::printf("not enforced by this build yet:\n");
            for (const std::string &p : pending_) std::printf("  %s\n", p.c_str());
        }
        std::printf("settings for queue manager %s, channel %s (MQCXP version %d):\n", w.QMgrName, w.ChannelName,
                    w.lExitParmsVersion);
        printing_ = true;
        Settings(w);
    }

    bool Read() const { return read_; }
    int warnings() const { return warnings_; }

private:
    static const char *YN(int v) { return v ? "Y" : "N"; }

    void Settings(const WorkStorage &w) const {
        Setting("Patterns", "Patterns", w.Patterns, true);
        Setting("Userids", "Userids", w.Users, w.Users[0] != '\0');
        Setting("BlockUsers", "BlockUsers", w.BlockUsers, w.BlockUsers[0] != '\0');
        Setting("PartnerName", "PartnerName", w.PartnerName, w.PartnerName[0] != '\0');
        for (int i = 0; i < w.lCONCount && i < kConListMax; ++i) Setting("CON=", "CON=", w.CONList[i], true);
        for (int i = 0; i < w.lSSLCount && i < kSSLListMax; ++i) Setting("SSL=", "SSL=", w.SSLList[i], true);
        if (w.lMaxChannelActive == -1)
            Setting("MAXCHL", "MAXCHL", "none", false);
        else
            Setting("MAXCHL", "MAXCHL", std::to_string(w.lMaxChannelActive), true);
        if (w.lFAPLevel == -1)
            Setting("FAP", "FAP", "none", false);
        else
            Setting("FAP", "FAP", std::to_string(w.lFAPLevel), true);
        Setting("BlockMqmUsers", "BlockMqmUsers", YN(w.bBlockMqmUsers), w.bBlockMqmUsers != 0);
        // A server-connection channel refuses blank user ids unless allowed.
        Setting("AllowBlankUserID", "AllowBlankUserID", YN(w.bAllowBlankUserID), w.bAllowBlankUserID == 0);
        Setting("UseridAnyCase", "UseridAnyCase", YN(w.bUseridAnyCase), false);
        Setting("RespectMCA", "RespectMCA", YN(w.bRespectMCA), w.bRespectMCA != 0);
        Setting("AllowSelfSigned", "AllowSelfSigned", YN(w.bAllowSelfSigned), w.bAllowSelfSigned == 0);
        Setting("USESECPARMS", "USESECPARMS", YN(w.bUseSecurityParms), w.bUseSecurityParms != 0);
        Setting("SECPARMSOFF", "SECPARMSOFF", YN(w.bSecParmsOff), w.bSecParmsOff != 0);
        Setting("TERM", "TERM", YN(w.bLogTerm), false);
        Setting("TMPPATH", "TMPPATH", YN(w.bTmpPath), false);
        char path[kPathBufSize];
        GenerateLogFileName(path, const_cast<WorkStorage *>(&w));
        Setting("log file", "log file", path, false);
        Setting("LogCycle", "LogCycle",
                std::string(YN(!w.bNoLogCycle)) + " (LogCount " + std::to_string(w.lLogCount) + ", LogSize " +
                    std::to_string(w.lLogSize) + ")",
                !w.bNoLogCycle);
        Setting("log destination", "log destination",
                w.lLogDestination == 2 ? "system log only"
                : w.lLogDestination == 3 ? "file and system log"
                                         : "file",
                false);
        char shortName[kShortNameSize + 1];
        CopyField(shortName, sizeof shortName, w.QMgrShortName, 8, nullptr);
        Setting("INCQMGR", "INCQMGR", std::string(YN(w.bIncQMgr == 1)) + " (short name " + shortName + ")", false);
        Setting("Expiry", "Expiry", std::to_string(w.lExpiry), false);
        Setting("ConfigQueue", "ConfigQueue", w.ConfigQueue, false);
    }

    void Warn(const std::string &file, long number, const std::string &text) {
        std::printf("%s:%ld: warning: %s\n", file.c_str(), number, text.c_str());
        ++warnings_;
    }

    // One setting: printed in the second pass; in the first, a setting in
    // use that this build does not enforce yet is noted once.
    void Setting(const char *label, const char *key, const std::string &value, bool inUse) const {
        if (printing_) {
            std::printf("  %-17s %s\n", label, value.c_str());
            return;
        }
        const char *today = inUse ? NotEnforcedYet(key) : nullptr;
        if (today == nullptr) return;
        const std::string note = std::string(key) + ": " + today;
        for (const std::string &p : pending_)
            if (p == note) return;
        pending_.push_back(note);
    }

    // The defaults of one MQXR_INIT call on a server-connection channel.
    void Init() {
        WorkStorage *w = ws_.get();
        InitEmerg(w);
        ResetSettings(w);
        w->pLogSink = &report_;
        w->lExitParmsVersion = opt_.cxpVersion;
        w->lExitReason = MQXR_INIT;  // every message of the file is produced at MQXR_INIT
        w->lTraceLevel = opt_.trace ? 8 : 0;
        CopyText(w->QMgrName, sizeof w->QMgrName, opt_.qmgr.c_str());
        CopyField(w->QMgrShortName, sizeof w->QMgrShortName, w->QMgrName, 8, nullptr);
        CopyText(w->ChannelName, sizeof w->ChannelName, opt_.channel.c_str());
        CopyText(w->LogNameChannel, sizeof w->LogNameChannel, opt_.channel.c_str());
        w->bUseIniFile = 1;
        w->bAllowBlankUserID = 0;
        w->bAllowSelfSigned = opt_.cxpVersion <= 5 ? 1 : 0;
        if (opt_.patterns.empty())
            CopyText(w->Patterns, sizeof w->Patterns, "NONE;");
        else
            CopyText(w->Patterns, sizeof w->Patterns, opt_.patterns.c_str());
        w->pState = state_.get();
        state_->lMaxChannelActive = -1;
        state_->bLogTerm = 1;
    }

    // Every section as if in effect: the lines of a section start from what
    // the lines before any section (and, for a channel section, before any
    // channel section of its queue-manager section) left, so that lists and
    // rule counts of different sections do not add up.
    void Scope(const char *line) {
        const char *tok = line + std::strspn(line, " ");
        std::string token(tok, std::strcspn(tok, " "));
        bool qmgr = std::strncmp(line, "QMGR=", 5) == 0;
        bool channel = token.find("CHANNEL=") != std::string::npos;
        if (qmgr) {
            if (!global_) global_ = std::make_unique<WorkStorage>(*ws_);
            else *ws_ = *global_;
            qmgrBase_.reset();
        } else if (channel) {
            if (!qmgrBase_) qmgrBase_ = std::make_unique<WorkStorage>(*ws_);
            else *ws_ = *qmgrBase_;
        }
        BeginParameterFile(ws_.get());
    }

    const Options &opt_;
    Report report_;
    std::unique_ptr<WorkStorage> ws_;
    std::unique_ptr<ExitInstanceState> state_;
    std::unique_ptr<WorkStorage> global_, qmgrBase_;
    RuleShadows shadows_;
    bool read_ = false;
    int warnings_ = 0;
    mutable std::vector<std::string> pending_;
    mutable bool printing_ = false;
};

int Usage(const char *msg) {
    if (msg) std::fprintf(stderr, "tsrn-check: %s\n", msg);
    std::fputs(kUsage, stderr);
    return kUsageError;
}

bool ToInt(const char *s, int *out) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end != '\0' || v < 0 || v > 1000) return false;
    *out = static_cast<int>(v);
    return true;
}

int Version() {
    std::printf("tsrn-check %s (reads as the Tessaryn exit %s, %s build)\n", TSRN_VERSION, TSRN_VERSION,
                plat::kBuildName);
    return kClean;
}

int ScyData(const std::string &text) {
    std::printf("SCYDATA [%s]\n", text.c_str());
    for (const std::string &l : DescribeScyData(text)) std::printf("  %s\n", Shown(l).c_str());
    return kClean;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    std::string scydata;
    bool decode = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return kClean;
        } else if (a == "--version") {
            return Version();
        } else if (a == "--fn") {
            o.fn = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "--qmgr" || a == "--channel" || a == "--patterns" || a == "--cxp-version" ||
                   a == "--scydata") {
            std::string v;
            if (!value(&v)) return Usage((a + " needs a value").c_str());
            if (a == "--qmgr") o.qmgr = v;
            else if (a == "--channel") o.channel = v;
            else if (a == "--patterns") o.patterns = v;
            else if (a == "--scydata") {
                scydata = v;
                decode = true;
            } else if (!ToInt(v.c_str(), &o.cxpVersion)) return Usage("--cxp-version needs a number");
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            return Usage("only one FILE");
        }
    }
    if (decode) {
        if (!o.file.empty() || !o.qmgr.empty() || !o.channel.empty()) return Usage("--scydata stands alone");
        return ScyData(scydata);
    }
    if (o.qmgr.size() > kQNameSize - 1) return Usage("--qmgr: at most 48 characters");
    if (o.channel.size() > kChlNameSize - 1) return Usage("--channel: at most 20 characters");
    if (o.patterns.size() > 32) return Usage("--patterns: at most 32 characters");
    if (!o.channel.empty() && o.qmgr.empty())
        return Usage("--channel needs --qmgr: sections are applied for a queue manager and a channel");
    if (!o.qmgr.empty() && !o.channel.empty()) o.exact = true;
    if (o.file.empty() && o.qmgr.empty()) return Usage("FILE or --qmgr needed");
    if (o.file.empty() && o.fn) return Usage("--fn needs FILE");
    if (o.file.empty() && plat::kWindows)
        return Usage("on Windows the exit reads the Tessaryn.ini beside its DLL: name that FILE");

    Checker checker(o);
    int status = kClean;
    std::string file = o.file;
    if (file.empty()) file = checker.Discover(&status);
    if (file.empty()) return status;
    int refused = checker.Check(file, o.file.empty());
    if (refused < 0) return kRefused;
    if (refused == 0 && checker.Read())
        std::printf("%s: clean\n", file.c_str());
    else if (refused > 0)
        std::printf("%s: %d line%s refused\n", file.c_str(), refused, refused == 1 ? "" : "s");
    if (o.strict && refused == 0 && checker.warnings() > 0)
        std::printf("%s: %d warning%s (--strict)\n", file.c_str(), checker.warnings(),
                    checker.warnings() == 1 ? "" : "s");
    status = refused > 0 || (o.strict && checker.warnings() > 0) ? kRefused : kClean;
    if (o.exact) checker.PrintSettings();
    return status;
}
