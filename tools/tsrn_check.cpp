// tsrn-check: reads a parameter file (or an FN= file) the way the exit
// does, line by line through the exit's own ProcessData, and reports every
// line the exit would refuse with the exit's own message.
//
// The exit's messages are captured by pointing the work storage's log at a
// private temporary directory before every line. The log settings a line
// makes are kept aside and put back after the line, so a LogPath= or
// SysLog= line of the checked file never sends a message anywhere else
// (no real log file and no system log is ever written). Sentinel values
// that no parameter line can produce (a negative flag, a blank in a name)
// tell which log settings a line changed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/lines.h"
#include "checks/checks.h"
#include "config/config.h"
#include "core/text.h"
#include "exit/exit.h"
#include "limit/limit.h"
#include "log/log.h"
#include "log/names.h"
#include "platform/platform.h"
#include "shadows.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: tsrn-check [options] [FILE]\n"
    "\n"
    "Reads a Tessaryn parameter file the way the exit does and reports every\n"
    "line the exit would refuse, as FILE:LINE: error: <the exit's message>.\n"
    "Corrections the exit makes without refusing (LogCount= out of range and\n"
    "the like) are reported as warnings.\n"
    "\n"
    "By default every section is checked as if it were in effect, so a typo\n"
    "in a section for another queue manager or channel shows up too. Lists\n"
    "and rules are counted per section in this mode; MAXCHL= numbers are only\n"
    "checked for patterns that match --channel.\n"
    "\n"
    "With --qmgr and --channel the file is applied exactly as the exit would\n"
    "apply it to that channel (only the sections in effect), and the resulting\n"
    "settings are printed.\n"
    "\n"
    "Without FILE, --qmgr is needed: the parameter file is then found as the\n"
    "exit finds it, through /var/mqm/mqs.ini and the queue manager's qm.ini.\n"
    "\n"
    "options:\n"
    "  --fn                  FILE is a file named by SCYDATA FN=...; (blank lines\n"
    "                        are skipped, the lists start empty)\n"
    "  --qmgr NAME           queue manager name\n"
    "  --channel NAME        channel name\n"
    "  --cxp-version N       MQCXP version of the calls (default 9); ASC=,\n"
    "                        USESECPARMS= and SECPARMSOFF= need more than 5\n"
    "  --patterns TEXT       the pattern part of SCYDATA (default none: NONE;)\n"
    "  --trace               show the exit's trace lines (trace level 8)\n"
    "  -h, --help            this text\n"
    "\n"
    "exit status: 0 no line refused, 1 lines refused or the file cannot be\n"
    "read, 2 usage or set-up error\n";

struct Options {
    std::string file;
    bool fn = false;
    bool exact = false;
    bool trace = false;
    std::string qmgr, channel, patterns;
    int cxpVersion = 9;
};

// The log settings of the work storage: what the checked file sets, kept
// apart from the capture settings used while a line runs.
struct LogSettings {
    char LogPath[kLogPathSize];
    char LogExt[kLogExtSize];
    int bNoLogFileName;
    int lLogFormat;
    int bNoLogCycle;
    int lLogDestination;
    int bIncQMgr;
};

void SaveLog(const WorkStorage &ws, LogSettings *s) {
    std::memcpy(s->LogPath, ws.LogPath, sizeof s->LogPath);
    std::memcpy(s->LogExt, ws.LogExt, sizeof s->LogExt);
    s->bNoLogFileName = ws.bNoLogFileName;
    s->lLogFormat = ws.lLogFormat;
    s->bNoLogCycle = ws.bNoLogCycle;
    s->lLogDestination = ws.lLogDestination;
    s->bIncQMgr = ws.bIncQMgr;
}

void RestoreLog(const LogSettings &s, WorkStorage *ws) {
    std::memcpy(ws->LogPath, s.LogPath, sizeof s.LogPath);
    std::memcpy(ws->LogExt, s.LogExt, sizeof s.LogExt);
    ws->bNoLogFileName = s.bNoLogFileName;
    ws->lLogFormat = s.lLogFormat;
    ws->bNoLogCycle = s.bNoLogCycle;
    ws->lLogDestination = s.lLogDestination;
    ws->bIncQMgr = s.bIncQMgr;
}

constexpr const char *kCaptureExt = "capture log";  // a blank: no value can be this

class Checker {
public:
    Checker(const Options &o, const std::string &captureDir) : opt_(o), dir_(captureDir) {
        ws_ = std::make_unique<WorkStorage>();
        state_ = std::make_unique<ExitInstanceState>();
        std::memset(state_.get(), 0, sizeof *state_);
        Init();
    }

    // Messages logged since the last call, oldest first; the capture files
    // are removed.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        std::error_code ec;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
        std::sort(files.begin(), files.end());
        for (const auto &p : files) {
            std::ifstream f(p, std::ios::binary);
            std::string line;
            while (std::getline(f, line)) {
                // date|time|tid|text
                size_t at = 0;
                for (int i = 0; i < 3 && at != std::string::npos; ++i) at = line.find('|', i == 0 ? 0 : at + 1);
                out.push_back(at == std::string::npos ? line : line.substr(at + 1));
            }
            fs::remove(p, ec);
        }
        return out;
    }

    // Runs fn with the log pointed at the capture directory and merges the
    // log settings it made into the file's own.
    template <typename F>
    int Captured(F fn) {
        LogSettings cap;
        SaveLog(*ws_, &cap);
        CopyText(ws_->LogPath, sizeof ws_->LogPath, (dir_ + "/").c_str());
        CopyText(ws_->LogExt, sizeof ws_->LogExt, kCaptureExt);
        ws_->bNoLogFileName = -1;
        ws_->lLogFormat = 1;
        ws_->bNoLogCycle = -1;
        ws_->lLogDestination = 0;
        ws_->bIncQMgr = -1;
        int rc = fn();
        if (std::strcmp(ws_->LogPath, (dir_ + "/").c_str()) != 0) std::memcpy(cap.LogPath, ws_->LogPath, sizeof cap.LogPath);
        if (std::strcmp(ws_->LogExt, kCaptureExt) != 0) std::memcpy(cap.LogExt, ws_->LogExt, sizeof cap.LogExt);
        if (ws_->bNoLogFileName != -1) cap.bNoLogFileName = ws_->bNoLogFileName;
        cap.lLogFormat |= ws_->lLogFormat;
        if (ws_->bNoLogCycle != -1) cap.bNoLogCycle = ws_->bNoLogCycle;
        if (ws_->lLogDestination != 0) cap.lLogDestination = ws_->lLogDestination;
        if (ws_->bIncQMgr != -1) cap.bIncQMgr = ws_->bIncQMgr;
        RestoreLog(cap, ws_.get());
        return rc;
    }

    // Finds the parameter file of --qmgr as the exit does; "" on failure,
    // after the exit's messages were printed.
    std::string Discover() {
        int rc = Captured([&] { return ProcessMQSiniFile(ws_->QMgrName, ws_.get(), state_.get()); });
        if (rc == 2) rc = Captured([&] { return ProcessMQSiniFile_qm_ini(ws_->QMgrName, ws_.get(), state_.get()); });
        for (const auto &m : Take()) std::printf("discovery: %s\n", m.c_str());
        if (rc != 2) return "";
        return std::string(ws_->IniFilePath) + "/" + TSRN_INI_NAME;
    }

    // Reads the file; returns the number of refused lines, or -1 when it
    // cannot be read.
    int Check(const std::string &name, bool discovered) {
        int openErr = 0;
        FILE *f = plat::OpenConfigFile(name.c_str(), &openErr);
        char reason[128];
        if (f == nullptr && discovered && plat::IsMissingFile(openErr)) {
            std::printf("%s: not found; the exit reads no parameter file (no error)\n", name.c_str());
            return 0;
        }
        if (f == nullptr) {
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
        ConfigLines in(f);
        char buf[kLineMax + 1];
        long warnedLong = 0;
        while (in.Next(buf)) {
            if (in.cut && warnedLong != in.number) {
                // The exit cuts the line here and reads the rest as a line of
                // its own, even inside a comment.
                std::printf("%s:%ld: warning: the line is longer than %d characters; the exit reads the rest as a "
                            "new line\n",
                            name.c_str(), in.number, kLineMax);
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
            if (buf[0] == '\0' || buf[0] == '#') continue;
            if (opt_.fn && std::strspn(buf, " ") == std::strlen(buf)) continue;
            if (!opt_.exact) Scope(buf);
            if (RuleShadows::StartsSection(buf)) shadows_.NewSection();
            const int conBefore = ws_->lCONCount, sslBefore = ws_->lSSLCount;
            int rc = Captured([&] { return ProcessData(buf, ws_.get()); });
            auto msgs = Take();
            if (rc == 1) ++refused;
            const char *kind = rc == 1 ? "error" : opt_.trace ? "trace" : "warning";
            for (const auto &m : msgs) std::printf("%s:%ld: %s: %s\n", name.c_str(), in.number, kind, m.c_str());
            if (rc == 1 && msgs.empty()) std::printf("%s:%ld: error: line refused\n", name.c_str(), in.number);
            if (rc != 1)
                for (const auto &w : shadows_.AfterLine(in.number, conBefore, sslBefore, ws_.get()))
                    std::printf("%s:%ld: warning: %s\n", name.c_str(), in.number, w.c_str());
        }
        std::fclose(f);
        if (in.failed) {
            std::printf("%s: error: cannot read: %s\n", name.c_str(), plat::ErrorText(in.error, reason, sizeof reason));
            return -1;
        }
        if (opt_.fn && ws_->Patterns[0] == '\0') CopyText(ws_->Patterns, sizeof ws_->Patterns, "*;");
        return refused;
    }

    void PrintSettings() const {
        const WorkStorage &w = *ws_;
        std::printf("settings for queue manager %s, channel %s (MQCXP version %d):\n", w.QMgrName, w.ChannelName,
                    w.lExitParmsVersion);
        std::printf("  Patterns          %s\n", w.Patterns);
        std::printf("  Userids           %s\n", w.Users);
        std::printf("  BlockUsers        %s\n", w.BlockUsers);
        std::printf("  PartnerName       %s\n", w.PartnerName);
        for (int i = 0; i < w.lCONCount && i < kConListMax; ++i) std::printf("  CON=              %s\n", w.CONList[i]);
        for (int i = 0; i < w.lSSLCount && i < kSSLListMax; ++i) std::printf("  SSL=              %s\n", w.SSLList[i]);
        if (w.lMaxChannelActive == -1)
            std::printf("  MAXCHL            none\n");
        else
            std::printf("  MAXCHL            %ld\n", w.lMaxChannelActive);
        if (w.lFAPLevel == -1)
            std::printf("  FAP               none\n");
        else
            std::printf("  FAP               %d\n", w.lFAPLevel);
        std::printf("  BlockMqmUsers     %s\n", YN(w.bBlockMqmUsers));
        std::printf("  AllowBlankUserID  %s\n", YN(w.bAllowBlankUserID));
        std::printf("  UseridAnyCase     %s\n", YN(w.bUseridAnyCase));
        std::printf("  RespectMCA        %s\n", YN(w.bRespectMCA));
        std::printf("  AllowSelfSigned   %s\n", YN(w.bAllowSelfSigned));
        std::printf("  USESECPARMS       %s\n", YN(w.bUseSecurityParms));
        std::printf("  SECPARMSOFF       %s\n", YN(w.bSecParmsOff));
        std::printf("  TERM              %s\n", YN(w.bLogTerm));
        std::printf("  TMPPATH           %s\n", YN(w.bTmpPath));
        char path[kPathBufSize];
        GenerateLogFileName(path, const_cast<WorkStorage *>(&w));
        std::printf("  log file          %s\n", path);
        std::printf("  LogCycle          %s (LogCount %ld, LogSize %ld)\n", YN(!w.bNoLogCycle), w.lLogCount, w.lLogSize);
        std::printf("  log destination   %s\n",
                    w.lLogDestination == 2 ? "system log only" : w.lLogDestination == 3 ? "file and system log" : "file");
        std::printf("  INCQMGR           %s (short name %.8s)\n", YN(w.bIncQMgr == 1), w.QMgrShortName);
        std::printf("  Expiry            %d\n", w.lExpiry);
        std::printf("  ConfigQueue       %s\n", w.ConfigQueue);
    }

private:
    static const char *YN(int v) { return v ? "Y" : "N"; }

    // The defaults of one MQXR_INIT call on a server-connection channel.
    void Init() {
        WorkStorage *w = ws_.get();
        InitEmerg(w);
        ResetSettings(w);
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
    std::string dir_;
    std::unique_ptr<WorkStorage> ws_;
    std::unique_ptr<ExitInstanceState> state_;
    std::unique_ptr<WorkStorage> global_, qmgrBase_;
    RuleShadows shadows_;
    bool read_ = false;

public:
    bool Read() const { return read_; }
};

int Usage(const char *msg) {
    if (msg) std::fprintf(stderr, "tsrn-check: %s\n", msg);
    std::fputs(kUsage, stderr);
    return 2;
}

bool ToInt(const char *s, int *out) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end != '\0' || v < 0 || v > 1000) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--fn") {
            o.fn = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--qmgr" || a == "--channel" || a == "--patterns" || a == "--cxp-version") {
            std::string v;
            if (!value(&v)) return Usage((a + " needs a value").c_str());
            if (a == "--qmgr") o.qmgr = v;
            else if (a == "--channel") o.channel = v;
            else if (a == "--patterns") o.patterns = v;
            else if (!ToInt(v.c_str(), &o.cxpVersion)) return Usage("--cxp-version needs a number");
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            return Usage("only one FILE");
        }
    }
    if (o.qmgr.size() > kQNameSize - 1) return Usage("--qmgr: at most 48 characters");
    if (o.channel.size() > kChlNameSize - 1) return Usage("--channel: at most 20 characters");
    if (o.patterns.size() > 32) return Usage("--patterns: at most 32 characters");
    if (!o.qmgr.empty() && !o.channel.empty()) o.exact = true;
    if (o.file.empty() && o.qmgr.empty()) return Usage("FILE or --qmgr needed");
    if (o.file.empty() && o.fn) return Usage("--fn needs FILE");

    char tmpl[] = "/tmp/tsrn-check.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::fprintf(stderr, "tsrn-check: cannot make a temporary directory: %s\n", std::strerror(errno));
        return 2;
    }
    const std::string captureDir = tmpl;
    int status;
    {
        Checker checker(o, captureDir);
        std::string file = o.file;
        if (file.empty()) file = checker.Discover();
        if (file.empty()) {
            status = 1;
        } else {
            int refused = checker.Check(file, o.file.empty());
            if (refused < 0) {
                status = 1;
            } else {
                if (refused == 0 && checker.Read())
                    std::printf("%s: clean\n", file.c_str());
                else if (refused > 0)
                    std::printf("%s: %d line%s refused\n", file.c_str(), refused, refused == 1 ? "" : "s");
                status = refused == 0 ? 0 : 1;
                if (o.exact) checker.PrintSettings();
            }
        }
    }
    std::error_code ec;
    fs::remove_all(captureDir, ec);
    return status;
}
