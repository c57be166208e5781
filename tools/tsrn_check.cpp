// tsrn-check: reads a parameter file (or an FN= file) the way the exit
// does, line by line through the exit's own ProcessData, and reports every
// line the exit would refuse with the exit's own message, and the lines it
// takes that do not do what they say.
//
// The exit's messages reach the report through a log sink of the work
// storage: no log file and no system log is ever written, whatever log
// settings the checked file makes, and those settings stay the file's own
// for the settings printed at the end.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "checks/checks.h"
#include "config/config.h"
#include "config/lines.h"
#include "core/text.h"
#include "exit/exit.h"
#include "hints.h"
#include "json.h"
#include "log/log.h"
#include "platform/platform.h"
#include "shadows.h"


namespace {

const char kUsage[] =
    "usage: tsrn-check [options] [FILE]\n"
    "       tsrn-check --effective --qmgr NAME --channel NAME [options] [FILE]\n"
    "       tsrn-check --scydata TEXT\n"
    "\n"
    "Reads a Tessaryn parameter file the way the exit does and reports every\n"
    "line the exit would refuse, as FILE:LINE: error: <the exit's message>.\n"
    "Corrections the exit makes without refusing (LogCount= out of range and\n"
    "the like), and lines the exit reads otherwise than they look (a tag in\n"
    "another case or inside a word, two tags on a line, an indented comment,\n"
    "a MAXCHL= limit that is no plain number, a log name that leaves LogPath=),\n"
    "are reported as warnings. Lines the exit takes but that certainly do not do\n"
    "what they say (a CON= action it does not know, an SSL= mask key it does not\n"
    "test, a MAXCHL= pattern no channel of its section has) are errors.\n"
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
    "  --effective           with --qmgr and --channel: the settings and rules in\n"
    "                        effect, each with every FILE:LINE that sets it (the\n"
    "                        one in effect, then \"(earlier ...)\")\n"
    "  --json                one JSON document instead of the text report\n"
    "  --mqcxp-version N     MQCXP version of the calls, 1 to 99 (default 9);\n"
    "                        ASC=, USESECPARMS= and SECPARMSOFF= need more than 5\n"
    "  --patterns TEXT       the pattern part of SCYDATA (default none: NONE;)\n"
    "  --scydata TEXT        tell what a channel's SCYDATA sets: its patterns and\n"
    "                        every flag, also those inside an FN= file name\n"
    "  --strict              warnings count as refusals for the exit status\n"
    "  --trace               show the exit's trace lines (trace level 8)\n"
    "  --version             the version of this tool and of the exit it reads as\n"
    "  -h, --help            this text\n"
    "\n"
    "exit status: 0 no error (and no warning, with --strict), 1 errors (or\n"
    "warnings, with --strict), the file cannot be read, or a --scydata that\n"
    "refuses every connection, 2 usage or set-up error\n";

constexpr int kClean = 0, kRefused = 1, kUsageError = 2;

const char kCxpVersionRange[] = "--mqcxp-version needs a number from 1 to 99";
static_assert(kToolMQCXPVersionMin == 1 && kToolMQCXPVersionMax == 99, "the texts of --mqcxp-version name the range");

struct Options {
    std::string file;
    bool fn = false;
    bool exact = false;
    bool trace = false;
    bool strict = false;
    bool json = false;
    bool effective = false;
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

// Findings: every line of the report, printed as it comes in the text
// report, or kept for the JSON document. Severities: "error" and
// "warning" (counted), "trace" and "note" (not counted).
class Findings {
public:
    explicit Findings(bool json) : json_(json) {}

    // One finding at file:line (line 0: the file as a whole; file "": the
    // discovery of the file). shown replaces the text line when given.
    void Add(const std::string &file, long line, const char *severity, const std::string &text,
             const std::string &shown = "") {
        const std::string_view kind(severity);
        if (kind == "error") ++errors;
        if (kind == "warning") ++warnings;
        if (json_) {
            all_.push_back({file, line, severity, text});
            return;
        }
        if (!shown.empty())
            std::printf("%s\n", shown.c_str());
        else if (file.empty())
            std::printf("discovery: %s%s\n", kind == "error" ? "error: " : "", Shown(text).c_str());
        else if (line > 0)
            std::printf("%s:%ld: %s: %s\n", file.c_str(), line, severity, Shown(text).c_str());
        else
            std::printf("%s: %s: %s\n", file.c_str(), severity, Shown(text).c_str());
    }

    // The findings as the JSON array "findings".
    void AppendJson(std::string &out) const {
        out += "\"findings\":[";
        for (size_t i = 0; i < all_.size(); ++i) {
            const Finding &f = all_[i];
            out += i ? ",{" : "{";
            json::AppendField(out, "file", f.file);
            out += ",\"line\":" + std::to_string(f.line) + ",";
            json::AppendField(out, "severity", f.severity);
            out += ",";
            json::AppendField(out, "text", f.text);
            out += "}";
        }
        out += "]";
    }

    int errors = 0, warnings = 0;

private:
    struct Finding {
        std::string file;
        long line;
        std::string severity, text;
    };
    bool json_;
    std::vector<Finding> all_;
};

// The queue managers /var/mqm/mqs.ini lists (Name= of its QueueManager:
// stanzas), read as the exit reads the file; false when it cannot be read.
bool ListedQueueManagers(std::vector<std::string> *names) {
    if (plat::kWindows) return false;
    plat::ConfigFile file;
    int err = 0;
    if (!plat::OpenConfigFile("/var/mqm/mqs.ini", &file, &err)) return false;
    ConfigLines in(&file);
    char buf[kLineMax + 1];
    bool inStanza = false;
    while (in.Next(buf)) {
        char *line = Strip(buf);
        if (line == nullptr || line[0] == '\0' || line[0] == '#') continue;
        const size_t n = std::strlen(line);
        if (line[n - 1] == ':') {
            inStanza = std::strcmp(line, "QueueManager:") == 0;
            continue;
        }
        if (inStanza && std::strncmp(line, "Name=", 5) == 0) names->emplace_back(line + 5);
    }
    plat::CloseConfigFile(&file);
    return !in.failed;
}

// The value the exit reads after keyword in token: ';' skipped, up to the
// next ';'.
std::string ValueOf(const std::string &token, size_t from) {
    while (from < token.size() && token[from] == ';') ++from;
    const size_t end = token.find(';', from);
    return token.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The first token of a line as the exit cuts it (leading blanks skipped,
// up to the next blank).
std::string FirstToken(const std::string &line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return line.substr(first, line.find(' ', first) - first);
}

// Why a refused line holds a tab in its first token, "" when it holds none:
// the exit ends a line at a blank only, so a tab before a comment or in
// front of a tag is read as part of the tag and its value.
std::string TabInToken(const std::string &line) {
    const std::string token = FirstToken(line);
    if (token.find('\t') == std::string::npos) return "";
    return ": the line holds a tab, which the exit does not take as a blank: the tab and what follows it up to the "
           "first blank are read as part of the tag and its value; write blanks instead of tabs";
}

// Why a line is refused as not terminated when its value goes on after a
// blank: the exit ends every line at its first blank.
std::string BlankInValue(const std::string &line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    const size_t blank = line.find(' ', first);
    if (blank == std::string::npos) return "";
    const size_t next = line.find_first_not_of(' ', blank);
    if (next == std::string::npos || line[next] == '#' || line.find(';', next) == std::string::npos) return "";
    const std::string token = line.substr(first, blank - first);
    std::string text = ": the value goes on after the blank, but the exit ends the line at its first blank, so no "
                       "value can hold one";
    if (token.compare(0, 4, "SSL=") == 0) {
        // The mask item the blank cuts, written as it would match.
        const size_t comma = token.rfind(',');
        const std::string item = token.substr(comma == std::string::npos ? 4 : comma + 1);
        const std::string tail = line.substr(next, line.find_first_of(",; ", next) - next);
        text += "; in an SSL= mask write ? (one character) or * for it: " + item + "?" + tail;
    }
    return text;
}

// The bytes of one field of the work storage, and whether it holds text.
struct FieldBytes {
    unsigned char *at;
    size_t size;
    bool text;
};
using FieldOf = FieldBytes (*)(WorkStorage &);
#define TSRN_FIELD(f)                                                                          \
    [](WorkStorage &w) {                                                                       \
        return FieldBytes{reinterpret_cast<unsigned char *>(&w.f), sizeof w.f,                 \
                          std::is_array_v<std::remove_reference_t<decltype(w.f)>>};            \
    }

// What each tag of the parameter language sets: the setting as the tool
// shows it (its label; null for a tag that sets none shown, such as a
// section or a rule, whose lines are kept with the rule), the part of it
// the tag sets (a shown setting such as LogCycle has several) and the
// field that part is held in. Every keyword of the exit's tag table has
// its row here; the keywords of either platform are listed.
struct Setter {
    const char *keyword;
    const char *label;
    const char *part;
    FieldOf field;
};

const Setter kSetters[] = {
    {"CHANNEL=", nullptr, nullptr, nullptr},
    {"QMGR=", nullptr, nullptr, nullptr},
    {"LogFormat=", nullptr, nullptr, nullptr},
    {"NoLogFileName=Y", "log file", "NoLogFileName", TSRN_FIELD(set.bNoLogFileName)},
    {"NoLogFileName=N", "log file", "NoLogFileName", TSRN_FIELD(set.bNoLogFileName)},
    {"LogFileName=", "log file", "LogFileName", TSRN_FIELD(set.LogFileName)},
    {"LogExt=", "log file", "LogExt", TSRN_FIELD(set.LogExt)},
    {"LogPath=", "log file", "LogPath", TSRN_FIELD(set.LogPath)},
    {"LogDrive=", "log file", "LogDrive", TSRN_FIELD(set.LogDrive)},
    {"LogCount=", "LogCycle", "LogCount", TSRN_FIELD(set.lLogCount)},
    {"LogSize=", "LogCycle", "LogSize", TSRN_FIELD(set.lLogSize)},
    {"LOGCYCLE=", "LogCycle", "LogCycle", TSRN_FIELD(set.bNoLogCycle)},
    {"LogCycle=", "LogCycle", "LogCycle", TSRN_FIELD(set.bNoLogCycle)},
    {"BlockMqmUsers=Y", "BlockMqmUsers", "BlockMqmUsers", TSRN_FIELD(set.bBlockMqmUsers)},
    {"BlockMqmUsers=N", "BlockMqmUsers", "BlockMqmUsers", TSRN_FIELD(set.bBlockMqmUsers)},
    {"Patterns=", "Patterns", "Patterns", TSRN_FIELD(set.Patterns)},
    {"PartnerName=", "PartnerName", "PartnerName", TSRN_FIELD(set.PartnerName)},
    {"Userids=", "Userids", "Userids", TSRN_FIELD(set.Users)},
    {"CON=", nullptr, nullptr, nullptr},
    {"TERM=N", "TERM", "TERM", TSRN_FIELD(set.bLogTerm)},
    {"TERM=Y", "TERM", "TERM", TSRN_FIELD(set.bLogTerm)},
    {"ASC=Y", "AllowSelfSigned", "AllowSelfSigned", TSRN_FIELD(set.bAllowSelfSigned)},
    {"ASC=N", "AllowSelfSigned", "AllowSelfSigned", TSRN_FIELD(set.bAllowSelfSigned)},
    {"AllowSelfSignedCertificate=Y", "AllowSelfSigned", "AllowSelfSigned", TSRN_FIELD(set.bAllowSelfSigned)},
    {"AllowSelfSignedCertificates=Y", "AllowSelfSigned", "AllowSelfSigned", TSRN_FIELD(set.bAllowSelfSigned)},
    {"AllowSelfSignedCertificate=N", "AllowSelfSigned", "AllowSelfSigned", TSRN_FIELD(set.bAllowSelfSigned)},
    {"AllowSelfSignedCertificates=N", "AllowSelfSigned", "AllowSelfSigned", TSRN_FIELD(set.bAllowSelfSigned)},
    {"USESECPARMS=N", "USESECPARMS", "USESECPARMS", TSRN_FIELD(set.bUseSecurityParms)},
    {"USESECPARMS=Y", "USESECPARMS", "USESECPARMS", TSRN_FIELD(set.bUseSecurityParms)},
    {"SECPARMSOFF=N", "SECPARMSOFF", "SECPARMSOFF", TSRN_FIELD(set.bSecParmsOff)},
    {"SECPARMSOFF=Y", "SECPARMSOFF", "SECPARMSOFF", TSRN_FIELD(set.bSecParmsOff)},
    {"SSL=", nullptr, nullptr, nullptr},
    {"UseridUpperLowerCase=*", "UseridAnyCase", "UseridAnyCase", TSRN_FIELD(set.bUseridAnyCase)},
    {"BlockUsers=", "BlockUsers", "BlockUsers", TSRN_FIELD(set.BlockUsers)},
    {"RespectMCA=Y", "RespectMCA", "RespectMCA", TSRN_FIELD(set.bRespectMCA)},
    {"MAXCHL=", "MAXCHL", "MAXCHL", TSRN_FIELD(set.lMaxChannelActive)},
    {"AllowBlankUserID=Y", "AllowBlankUserID", "AllowBlankUserID", TSRN_FIELD(set.bAllowBlankUserID)},
    {"AllowBlankUserID=N", "AllowBlankUserID", "AllowBlankUserID", TSRN_FIELD(set.bAllowBlankUserID)},
    {"Expiry=", "Expiry", "Expiry", TSRN_FIELD(set.lExpiry)},
    {"ConfigQueue=", "ConfigQueue", "ConfigQueue", TSRN_FIELD(set.ConfigQueue)},
    {"SysLog=ONLY", "log destination", "log destination", TSRN_FIELD(set.lLogDestination)},
    {"SysLog=FILE", "log destination", "log destination", TSRN_FIELD(set.lLogDestination)},
    {"SysLog=BOTH", "log destination", "log destination", TSRN_FIELD(set.lLogDestination)},
    {"WinLog=ONLY", "log destination", "log destination", TSRN_FIELD(set.lLogDestination)},
    {"WinLog=FILE", "log destination", "log destination", TSRN_FIELD(set.lLogDestination)},
    {"WinLog=BOTH", "log destination", "log destination", TSRN_FIELD(set.lLogDestination)},
    {"SYSLOGFCLTY=LOG_DAEMON", nullptr, nullptr, nullptr},
    {"SYSLOGFCLTY=LOG_USER", nullptr, nullptr, nullptr},
    {"SYSLOGPRTY=LOG_ERR", nullptr, nullptr, nullptr},
    {"SYSLOGPRTY=LOG_INFO", nullptr, nullptr, nullptr},
    {"SYSLOGPRTY=LOG_NOTICE", nullptr, nullptr, nullptr},
    {"SYSLOGPRTY=LOG_WARNING", nullptr, nullptr, nullptr},
    {"TMPPATH=Yes", "TMPPATH", "TMPPATH", TSRN_FIELD(set.bTmpPath)},
    {"TMPPATH=No", "TMPPATH", "TMPPATH", TSRN_FIELD(set.bTmpPath)},
    {"INCQMGR=Y", "INCQMGR", "INCQMGR", TSRN_FIELD(set.bIncQMgr)},
    {"INCQMGR=N", "INCQMGR", "INCQMGR", TSRN_FIELD(set.bIncQMgr)},
    {"QMGR_SHORT_NAME=", "INCQMGR", "QMGR_SHORT_NAME", TSRN_FIELD(set.QMgrShortName)},
    {"FAP=", "FAP", "FAP", TSRN_FIELD(set.lFAPLevel)},
    {"AuditRecords=Y", "AuditRecords", "AuditRecords", TSRN_FIELD(set.bAuditRecords)},
    {"AuditRecords=N", "AuditRecords", "AuditRecords", TSRN_FIELD(set.bAuditRecords)},
    {"WarnOnly=Y", "WarnOnly", "WarnOnly", TSRN_FIELD(set.bWarnOnly)},
    {"WarnOnly=N", "WarnOnly", "WarnOnly", TSRN_FIELD(set.bWarnOnly)},
};
#undef TSRN_FIELD

// The row of a keyword of the exit's tag table; null when it has none.
const Setter *SetterOf(const char *keyword) {
    for (const Setter &s : kSetters)
        if (std::strcmp(s.keyword, keyword) == 0) return &s;
    return nullptr;
}

// The keywords of the exit's tag table that have no row in kSetters, so
// that a tag added to the exit without one is told, not credited wrongly.
std::vector<std::string> TagsWithoutSetter() {
    std::vector<std::string> missing;
    for (size_t i = 0; const char *kw = ParamKeyword(i, nullptr); ++i)
        if (SetterOf(kw) == nullptr) missing.emplace_back(kw);
    return missing;
}

// The settings the work storage shows that add every line's value to
// what the lines before gave, so every line that sets them is in effect.
bool AddsUp(const std::string &label) { return label == "Patterns" || label == "Userids" || label == "BlockUsers"; }

// A sink that drops every line: the reruns of a line make no report.
class Discard : public LogSink {
public:
    void Line(int, const char *) override {}
};

class Checker {
public:
    Checker(const Options &o, Findings *f) : opt_(o), out_(*f) {
        ws_ = std::make_unique<WorkStorage>();
        state_ = std::make_unique<ExitInstanceState>();
        std::memset(state_.get(), 0, sizeof *state_);
        Init();
        haveQmgrs_ = ListedQueueManagers(&qmgrs_);
        if (o.exact)
            for (const std::string &kw : TagsWithoutSetter())
                out_.Add("", 0, "note", "this tool does not know which setting " + kw +
                                            " sets: its lines are credited to none");
    }

    // Finds the parameter file of --qmgr as the exit does. "" with *status
    // set when it cannot: the exit's own messages are reported first.
    std::string Discover(int *status) {
        int rc = ProcessMQSiniFile(ws_->call.QMgrName, ws_.get(), state_.get());
        // Where mqs.ini refuses the call, its messages are the errors that
        // make the status; otherwise they are notes on the way.
        for (const auto &m : report_.Take()) out_.Add("", 0, rc == 2 ? "note" : "error", m);
        if (rc == 2 && ws_->found.QMgrDirectory[0] == '\0' && ws_->found.QMgrDataPath[0] == '\0') {
            // The exit would look for /qmgrs//qm.ini and refuse every call:
            // a name the administrator mistyped, most likely.
            usageError_ = std::string("queue manager ") + ws_->call.QMgrName + " is not listed in /var/mqm/mqs.ini";
            *status = kUsageError;
            return "";
        }
        if (rc == 2) rc = ProcessMQSiniFile_qm_ini(ws_->call.QMgrName, ws_.get(), state_.get());
        for (const auto &m : report_.Take()) out_.Add("", 0, rc == 2 ? "note" : "error", m);
        if (rc != 2) {
            *status = kRefused;
            return "";
        }
        return std::string(ws_->found.IniFilePath) + "/" + TSRN_INI_NAME;
    }

    // Reads the file; returns the number of lines the exit refuses, or -1
    // when it cannot be read. Every finding goes to the report.
    int Check(const std::string &name, bool discovered) {
        name_ = name;
        int openErr = 0;
        plat::ConfigFile file;
        const bool opened = plat::OpenConfigFile(name.c_str(), &file, &openErr);
        char reason[128];
        if (!opened && discovered && plat::IsMissingFile(openErr)) {
            out_.Add(name, 0, "note", "not found; the exit reads no parameter file (no error)",
                     name + ": not found; the exit reads no parameter file (no error)");
            return 0;
        }
        if (!opened) {
            out_.Add(name, 0, "error", std::string("cannot open: ") + plat::ErrorText(openErr, reason, sizeof reason));
            return -1;
        }
        if (opt_.fn) {
            ws_->set.Patterns[0] = ws_->set.Users[0] = ws_->set.BlockUsers[0] = '\0';
        }
        BeginParameterFile(ws_.get());
        read_ = true;
        // The lines that set each setting, for --effective and for the
        // "lines" of --json, which has them whenever settings are shown.
        if (opt_.exact) sources_.clear();
        int refused = 0;
        // The exit's own reader, so lines are cut and numbered as it sees them.
        ConfigLines in(&file);
        char buf[kLineMax + 1];
        long warnedLong = 0;
        while (in.Next(buf)) {
            if (in.cut && warnedLong != in.number) {
                // The exit cuts the line here and reads the rest as a line of
                // its own, even inside a comment.
                Warn(in.number, "the line is longer than " + std::to_string(kLineMax) +
                                    " characters; the exit reads the rest as a new line");
                warnedLong = in.number;
            }
            if (in.holdsNul) {
                // The exit stops here and refuses the whole file; the rest
                // is still checked, to show every fault at once.
                out_.Add(name, in.number, "error", "the line holds a NUL byte; the exit refuses the file");
                ++refused;
                continue;
            }
            if (buf[0] == '\0') continue;
            if (CarriageReturn(buf, in.number)) ++refused;
            if (buf[0] == '\0') continue;
            const std::string raw = buf;
            if (buf[0] != '#' && !opt_.fn && std::strspn(buf, " ") == std::strlen(buf)) {
                out_.Add(name, in.number, "error",
                         "the line holds only blanks: the exit reads it as an unknown tag and refuses the file; "
                         "leave it empty or delete it");
                ++refused;
                continue;
            }
            const std::string token = FirstToken(raw);
            if (buf[0] != '#') Section(raw, token, in.number);
            const int quiet = ws_->set.lTraceLevel;
            ws_->set.lTraceLevel = 0;  // the matcher's trace is no part of the report
            for (const Hint &h : LineHints(buf, in.number, section_, ws_.get())) Tell(in.number, h);
            ws_->set.lTraceLevel = quiet;
            report_.Take();
            if (buf[0] == '#') continue;
            if (opt_.fn && std::strspn(buf, " ") == std::strlen(buf)) continue;
            if (RuleShadows::StartsSection(buf)) {
                EndScope();
                shadows_.NewSection();
            }
            if (!opt_.exact) Scope(buf);
            const int conBefore = ws_->set.lCONCount, sslBefore = ws_->set.lSSLCount;
            std::unique_ptr<WorkStorage> before;
            if (opt_.exact && !Candidates(raw).empty()) before = std::make_unique<WorkStorage>(*ws_);
            int rc = ProcessData(buf, ws_.get());
            auto msgs = report_.Take();
            if (rc == 1) ++refused;
            for (const auto &m : msgs) {
                if (rc == 1)
                    out_.Add(name, in.number, "error",
                             m + (IsUnterminated(m) ? BlankInValue(raw) : "") + TabInToken(raw));
                else if (opt_.trace)
                    out_.Add(name, in.number, "trace", m);
                else
                    Warn(in.number, m);
            }
            if (rc == 1 && msgs.empty()) out_.Add(name, in.number, "error", "line refused");
            if (rc == 1) continue;
            Stored(in.number, conBefore, sslBefore);
            for (const auto &w : shadows_.AfterLine(in.number, conBefore, sslBefore, ws_.get())) Warn(in.number, w);
            if (before) Sources(in.number, raw, *before);
        }
        plat::CloseConfigFile(&file);
        if (in.failed) {
            out_.Add(name, 0, "error", std::string("cannot read: ") + plat::ErrorText(in.error, reason, sizeof reason));
            return -1;
        }
        EndScope();
        if (crLines_ > 0)
            out_.Add(name, crFirst_, "error",
                     "the file has CR LF line ends (" + std::to_string(crLines_) + " line" +
                         (crLines_ == 1 ? "" : "s") +
                         "): the exit reads the CR as part of each line and refuses every line whose tag it ends "
                         "(\"not terminated with ;\"); save the file with plain line ends (the lines are checked "
                         "here without the CR)");
        if (opt_.fn && ws_->set.Patterns[0] == '\0') CopyText(ws_->set.Patterns, sizeof ws_->set.Patterns, "*;");
        return refused;
    }

    // The settings in effect, each as the exit holds it. The settings this
    // build reads but does not enforce yet come first, so none of those
    // printed below looks enforced when it is not.
    void PrintSettings() const {
        const std::vector<Entry> all = Settings(*ws_);
        const std::vector<std::string> pending = Pending(all);
        if (!pending.empty()) {
            std::printf("not enforced by this build yet:\n");
            for (const std::string &p : pending) std::printf("  %s\n", p.c_str());
        }
        const WorkStorage &w = *ws_;
        if (!opt_.effective) {
            std::printf("settings for queue manager %s, channel %s (MQCXP version %d):\n", w.call.QMgrName, w.call.ChannelName,
                        w.call.lExitParmsVersion);
            for (const Entry &e : all) std::printf("  %-17s %s\n", e.label.c_str(), e.value.c_str());
            return;
        }
        std::printf("settings and rules in effect for queue manager %s, channel %s (MQCXP version %d):\n",
                    w.call.QMgrName, w.call.ChannelName, w.call.lExitParmsVersion);
        size_t width = 0;
        for (const Entry &e : all) width = std::max(width, Source(e).size());
        for (const Entry &e : all)
            std::printf("  %-*s  %-17s %s\n", static_cast<int>(width), Source(e).c_str(), e.label.c_str(),
                        e.value.c_str());
    }

    // The settings in effect as members of a JSON object.
    void AppendSettingsJson(std::string &out) const {
        const WorkStorage &w = *ws_;
        const std::vector<Entry> all = Settings(w);
        json::AppendField(out, "qmgr", w.call.QMgrName);
        out += ",";
        json::AppendField(out, "channel", w.call.ChannelName);
        out += ",\"mqcxp_version\":" + std::to_string(w.call.lExitParmsVersion) + ",\"not_enforced\":[";
        const std::vector<std::string> pending = Pending(all);
        for (size_t i = 0; i < pending.size(); ++i) {
            if (i) out += ",";
            json::AppendString(out, pending[i]);
        }
        out += "],\"settings\":[";
        for (size_t i = 0; i < all.size(); ++i) {
            const Entry &e = all[i];
            out += i ? ",{" : "{";
            json::AppendField(out, "name", e.label);
            out += ",";
            json::AppendField(out, "value", e.value);
            const LineSet lines = Lines(e);
            out += ",\"lines\":[" + Joined(lines.inEffect) + "],\"earlier\":[" + Joined(lines.earlier) + "]}";
        }
        out += "]";
    }

    bool Read() const { return read_; }

    // The usage error Discover found, "" when none.
    const std::string &UsageError() const { return usageError_; }

private:
    // One setting as printed: its label, its value, whether the file uses
    // it (for the list of settings not enforced yet), and for a rule its
    // index in CONList or SSLList.
    struct Entry {
        std::string label, value;
        bool inUse;
        int rule = -1;
    };

    static const char *YN(int v) { return v ? "Y" : "N"; }

    static std::vector<Entry> Settings(const WorkStorage &w) {
        std::vector<Entry> s;
        auto add = [&](const char *label, const std::string &value, bool inUse, int rule = -1) {
            s.push_back({label, value, inUse, rule});
        };
        add("Patterns", w.set.Patterns, true);
        add("Userids", w.set.Users, w.set.Users[0] != '\0');
        add("BlockUsers", w.set.BlockUsers, w.set.BlockUsers[0] != '\0');
        add("PartnerName", w.set.PartnerName, w.set.PartnerName[0] != '\0');
        for (int i = 0; i < w.set.lCONCount && i < kConListMax; ++i) add("CON=", w.set.CONList[i], true, i);
        for (int i = 0; i < w.set.lSSLCount && i < kSSLListMax; ++i) add("SSL=", w.set.SSLList[i], true, i);
        if (w.set.lMaxChannelActive == -1)
            add("MAXCHL", "none", false);
        else
            add("MAXCHL", std::to_string(w.set.lMaxChannelActive), true);
        if (w.set.lFAPLevel == -1)
            add("FAP", "none", false);
        else
            add("FAP", std::to_string(w.set.lFAPLevel), true);
        add("BlockMqmUsers", YN(w.set.bBlockMqmUsers), w.set.bBlockMqmUsers != 0);
        // A server-connection channel refuses blank user ids unless allowed.
        add("AllowBlankUserID", YN(w.set.bAllowBlankUserID), w.set.bAllowBlankUserID == 0);
        add("UseridAnyCase", YN(w.set.bUseridAnyCase), false);
        add("RespectMCA", YN(w.set.bRespectMCA), w.set.bRespectMCA != 0);
        add("AllowSelfSigned", YN(w.set.bAllowSelfSigned), w.set.bAllowSelfSigned == 0);
        add("USESECPARMS", YN(w.set.bUseSecurityParms), w.set.bUseSecurityParms != 0);
        add("SECPARMSOFF", YN(w.set.bSecParmsOff), w.set.bSecParmsOff != 0);
        add("TERM", YN(w.set.bLogTerm), false);
        add("AuditRecords", YN(w.set.bAuditRecords), false);
        add("WarnOnly", YN(w.set.bWarnOnly), w.set.bWarnOnly != 0);
        add("TMPPATH", YN(w.set.bTmpPath), false);
        char path[kPathBufSize];
        GenerateLogFileName(path, const_cast<WorkStorage *>(&w));
        add("log file", path, false);
        add("LogCycle",
            std::string(YN(!w.set.bNoLogCycle)) + " (LogCount " + std::to_string(w.set.lLogCount) + ", LogSize " +
                std::to_string(w.set.lLogSize) + ")",
            !w.set.bNoLogCycle);
        add("log destination",
            w.set.lLogDestination == 2   ? "system log only"
            : w.set.lLogDestination == 3 ? "file and system log"
                                     : "file",
            false);
        char shortName[kShortNameSize + 1];
        CopyField(shortName, sizeof shortName, w.set.QMgrShortName, 8, nullptr);
        add("INCQMGR", std::string(YN(w.set.bIncQMgr == 1)) + " (short name " + shortName + ")", false);
        add("Expiry", std::to_string(w.set.lExpiry), false);
        add("ConfigQueue", w.set.ConfigQueue, false);
        return s;
    }

    // The settings in use that this build does not enforce yet, each once.
    static std::vector<std::string> Pending(const std::vector<Entry> &all) {
        std::vector<std::string> pending;
        for (const Entry &e : all) {
            const char *today = e.inUse ? NotEnforcedYet(e.label.c_str()) : nullptr;
            if (today == nullptr) continue;
            const std::string note = e.label + ": " + today;
            if (std::find(pending.begin(), pending.end(), note) == pending.end()) pending.push_back(note);
        }
        return pending;
    }

    // The rows of the tags that stand in a line's token, one for each part
    // of a setting: the parts the line may set.
    static std::vector<const Setter *> Candidates(const std::string &raw) {
        const std::string token = FirstToken(raw);
        std::vector<const Setter *> parts;
        for (const Setter &s : kSetters) {
            if (s.field == nullptr || token.find(s.keyword) == std::string::npos) continue;
            bool known = false;
            for (const Setter *p : parts) known = known || std::strcmp(p->part, s.part) == 0;
            if (!known) parts.push_back(&s);
        }
        return parts;
    }

    // Fill: a field given a value of fill bytes that no line leaves as it
    // is: a number of those bytes, or a text of one such character.
    static void Fill(const FieldBytes &f, unsigned char fill) {
        if (f.text) {
            std::memset(f.at, 0, f.size);
            f.at[0] = fill;
        } else {
            std::memset(f.at, fill, f.size);
        }
    }

    // The parts of settings a line sets, of those of the tags that stand
    // in it. The line is read again, as the exit reads it, on two copies
    // of the work storage as it was before the line, each candidate part
    // filled with A5 bytes in one and 5A bytes in the other: a part the
    // line sets holds something else after it in one copy at least,
    // whatever value it sets, even the value the part held already.
    std::vector<const Setter *> SetBy(const std::string &raw, const WorkStorage &before) const {
        const std::vector<const Setter *> parts = Candidates(raw);
        std::vector<bool> set(parts.size(), false);
        Discard discard;
        for (unsigned char fill : {0xA5, 0x5A}) {
            auto probe = std::make_unique<WorkStorage>(before);
            probe->log.pLogSink = &discard;
            probe->set.lTraceLevel = 0;
            std::vector<std::string> filled;
            for (const Setter *s : parts) {
                const FieldBytes f = s->field(*probe);
                Fill(f, fill);
                filled.emplace_back(reinterpret_cast<const char *>(f.at), f.size);
            }
            std::vector<char> line(raw.begin(), raw.end());
            line.push_back('\0');
            ProcessData(line.data(), probe.get());
            for (size_t i = 0; i < parts.size(); ++i) {
                const FieldBytes f = parts[i]->field(*probe);
                if (std::memcmp(f.at, filled[i].data(), f.size) != 0) set[i] = true;
            }
        }
        std::vector<const Setter *> out;
        for (size_t i = 0; i < parts.size(); ++i)
            if (set[i]) out.push_back(parts[i]);
        return out;
    }

    // After a line taken in effect: every part of a setting that it sets
    // gets it as one more of its lines.
    void Sources(long number, const std::string &raw, const WorkStorage &before) {
        for (const Setter *s : SetBy(raw, before)) sources_[s->part].push_back(number);
    }

    // The lines of the file that set a setting: those whose value is in
    // effect (the last of each part, or every one of a list that adds up),
    // and those whose value a later line replaced.
    struct LineSet {
        std::vector<long> inEffect, earlier;
    };

    LineSet Lines(const Entry &e) const {
        LineSet l;
        if (e.rule >= 0) {
            const std::vector<long> &lines = e.label == "CON=" ? conLines_ : sslLines_;
            if (static_cast<size_t>(e.rule) < lines.size()) l.inEffect = {lines[e.rule]};
            return l;
        }
        std::set<std::string> parts;
        for (const Setter &s : kSetters)
            if (s.label != nullptr && e.label == s.label) parts.insert(s.part);
        std::set<long> inEffect, all;
        for (const std::string &part : parts) {
            auto it = sources_.find(part);
            if (it == sources_.end() || it->second.empty()) continue;
            all.insert(it->second.begin(), it->second.end());
            if (AddsUp(e.label))
                inEffect.insert(it->second.begin(), it->second.end());
            else
                inEffect.insert(it->second.back());
        }
        l.inEffect.assign(inEffect.begin(), inEffect.end());
        for (long n : all)
            if (inEffect.count(n) == 0) l.earlier.push_back(n);
        return l;
    }

    static std::string Joined(const std::vector<long> &lines) {
        std::string s;
        for (size_t i = 0; i < lines.size(); ++i) s += (i ? "," : "") + std::to_string(lines[i]);
        return s;
    }

    // FILE:LINE[,LINE...] of a setting, then "(earlier LINE,...)" for the
    // lines whose value a later line replaced, or where its value comes
    // from when no line of the file set it.
    std::string Source(const Entry &e) const {
        const LineSet lines = Lines(e);
        if (lines.inEffect.empty())
            return e.label == "Patterns" && !opt_.patterns.empty() ? "(SCYDATA)" : "(default)";
        std::string s = name_ + ":" + Joined(lines.inEffect);
        if (!lines.earlier.empty()) s += " (earlier " + Joined(lines.earlier) + ")";
        return s;
    }

    void Warn(long number, const std::string &text) { out_.Add(name_, number, "warning", text); }

    void Tell(long number, const Hint &h) { out_.Add(name_, number, h.error ? "error" : "warning", h.text); }

    static bool IsUnterminated(const std::string &m) {
        return m.find("invalid specification, parm not terminated") != std::string::npos;
    }

    // A CR at the end of a line (a CR LF line end; Windows readers drop it)
    // is taken off, so that the line is checked for what it says; whether
    // the exit refuses the line for it is counted, and told once at the end.
    bool CarriageReturn(char *buf, long number) {
        const size_t n = std::strlen(buf);
        if (plat::kWindows || n == 0 || buf[n - 1] != '\r' || buf[0] == '#') return false;
        const size_t first = std::strspn(buf, " ");
        const bool inToken = first + std::strcspn(buf + first, " ") == n;
        buf[n - 1] = '\0';
        if (!inToken) return false;
        if (crLines_++ == 0) crFirst_ = number;
        return true;
    }

    // The CHANNEL= section a line stands in, and a QMGR= section for a
    // queue manager this machine does not have.
    void Section(const std::string &line, const std::string &token, long number) {
        if (line.compare(0, 5, "QMGR=") == 0) {
            section_ = {};
            QmgrHint(ValueOf(token, 5), number);
        }
        const size_t at = token.find("CHANNEL=");
        if (at != std::string::npos) section_ = {ValueOf(token, at + 8), number};
    }

    void QmgrHint(const std::string &value, long number) {
        if (!haveQmgrs_ || qmgrs_.empty() || value.empty()) return;
        const int quiet = ws_->set.lTraceLevel;
        ws_->set.lTraceLevel = 0;
        std::string listed, sameButCase;
        bool matched = false;
        for (const std::string &q : qmgrs_) {
            matched = matched || wildcmplist(value.c_str(), q.c_str(), 0, ws_.get()) == 1;
            listed += (listed.empty() ? "" : ", ") + q;
            std::string a = value, b = q;
            for (char &c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (char &c : b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (a == b) sameButCase = q;
        }
        ws_->set.lTraceLevel = quiet;
        report_.Take();
        if (matched) return;
        std::string text = "QMGR= [" + value + "] matches no queue manager /var/mqm/mqs.ini lists (" + listed +
                           "): the lines of this section apply to none here";
        if (!sameButCase.empty()) text += "; names are compared case by case: write " + sameButCase;
        Warn(number, text);
    }

    // The rules a line stored, with their line numbers, and what the tool
    // has to say about each.
    void Stored(long number, int conBefore, int sslBefore) {
        auto take = [&](bool con, int before, int count, const char (*list)[kRuleSize], std::vector<long> *lines) {
            if (before < 0) before = 0;
            const int max = con ? kConListMax : kSSLListMax;
            if (count > max) count = max;
            lines->resize(static_cast<size_t>(before < count ? before : count), 0);
            for (int i = before; i < count; ++i) {
                lines->push_back(number);
                char text[kRuleSize];
                CopyField(text, sizeof text, list[i], kRuleSize, nullptr);
                const int quiet = ws_->set.lTraceLevel;
                ws_->set.lTraceLevel = 0;
                for (const Hint &h : RuleHints(con, text, ws_.get())) Tell(number, h);
                ws_->set.lTraceLevel = quiet;
            }
        };
        take(true, conBefore, ws_->set.lCONCount, ws_->set.CONList, &conLines_);
        take(false, sslBefore, ws_->set.lSSLCount, ws_->set.SSLList, &sslLines_);
    }

    // At the end of the rules of a scope: SSL= rules that all block let
    // no connection with TLS in and leave those without TLS alone.
    void EndScope() {
        const int count = ws_->set.lSSLCount < kSSLListMax ? ws_->set.lSSLCount : kSSLListMax;
        if (count <= 0 || static_cast<size_t>(count) > sslLines_.size()) return;
        std::string lines;
        for (int i = 0; i < count; ++i) {
            char text[kRuleSize];
            CopyField(text, sizeof text, ws_->set.SSLList[i], kRuleSize, nullptr);
            if (!SSLRuleBlocks(text)) return;
            lines += (i ? ", " : "") + std::to_string(sslLines_[i]);
        }
        if (!blockOnly_.insert(lines).second) return;
        Warn(sslLines_[count - 1],
             "every SSL= rule in effect here blocks (line" + std::string(count == 1 ? " " : "s ") + lines +
                 "): a connection with TLS is refused whatever its certificate, while a connection without TLS "
                 "is not subject to SSL= rules and passes them; SSL= rules cannot demand TLS: give the channel a "
                 "cipher spec (SSLCIPH) for that");
    }

    // The defaults of one MQXR_INIT call on a server-connection channel.
    void Init() {
        WorkStorage *w = ws_.get();
        InitEmerg(w);
        ResetSettings(w);
        w->log.pLogSink = &report_;
        w->call.lExitParmsVersion = opt_.cxpVersion;
        w->call.lExitReason = MQXR_INIT;  // every message of the file is produced at MQXR_INIT
        w->set.lTraceLevel = opt_.trace ? 8 : 0;
        CopyText(w->call.QMgrName, sizeof w->call.QMgrName, opt_.qmgr.c_str());
        CopyField(w->set.QMgrShortName, sizeof w->set.QMgrShortName, w->call.QMgrName, 8, nullptr);
        CopyText(w->call.ChannelName, sizeof w->call.ChannelName, opt_.channel.c_str());
        CopyText(w->log.LogNameChannel, sizeof w->log.LogNameChannel, opt_.channel.c_str());
        w->set.bUseIniFile = 1;
        w->set.bAllowBlankUserID = 0;
        w->set.bAllowSelfSigned = opt_.cxpVersion <= 5 ? 1 : 0;
        if (opt_.patterns.empty())
            CopyText(w->set.Patterns, sizeof w->set.Patterns, "NONE;");
        else
            CopyText(w->set.Patterns, sizeof w->set.Patterns, opt_.patterns.c_str());
        w->call.pState = state_.get();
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
    Findings &out_;
    Report report_;
    std::unique_ptr<WorkStorage> ws_;
    std::unique_ptr<ExitInstanceState> state_;
    std::unique_ptr<WorkStorage> global_, qmgrBase_;
    RuleShadows shadows_;
    std::string name_;
    bool read_ = false;
    ChannelSection section_;
    std::vector<std::string> qmgrs_;
    bool haveQmgrs_ = false;
    long crLines_ = 0, crFirst_ = 0;
    std::vector<long> conLines_, sslLines_;  // the line of each stored rule
    std::set<std::string> blockOnly_;
    std::map<std::string, std::vector<long>> sources_;  // the lines that set each part, in order
    std::string usageError_;
};

// Whether --json is anywhere on the command line, so that a usage error
// found before it is read still answers with a document.
bool g_json = false;

// A usage error: the message and the usage on the standard error, and with
// --json one document naming it on the standard output, so that a reader
// of the output always gets JSON.
int Usage(const char *msg, bool withUsage = true) {
    if (msg) std::fprintf(stderr, "tsrn-check: %s\n", msg);
    if (withUsage) std::fputs(kUsage, stderr);
    if (g_json) {
        std::string out = "{\"tool\":\"tsrn-check\",";
        json::AppendField(out, "version", TSRN_VERSION);
        out += ",";
        json::AppendField(out, "error", msg ? msg : "usage");
        out += ",\"status\":" + std::to_string(kUsageError) + "}\n";
        std::fputs(out.c_str(), stdout);
    }
    return kUsageError;
}

// ToCxpVersion: s as an MQCXP version the exit can be called with.
bool ToCxpVersion(const char *s, int *out) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end != '\0' || v < kToolMQCXPVersionMin || v > kToolMQCXPVersionMax) return false;
    *out = static_cast<int>(v);
    return true;
}

int Version() {
    std::printf("tsrn-check %s (reads as the Tessaryn exit %s, %s build)\n", TSRN_VERSION, TSRN_VERSION,
                plat::kBuildName);
    return kClean;
}

int ScyData(const std::string &text, bool asJson) {
    bool refusesAll = false;
    const std::vector<std::string> lines = DescribeScyData(text, &refusesAll);
    const int status = refusesAll ? kRefused : kClean;
    if (asJson) {
        std::string out = "{\"tool\":\"tsrn-check\",";
        json::AppendField(out, "version", TSRN_VERSION);
        out += ",";
        json::AppendField(out, "scydata", text);
        out += ",\"lines\":[";
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) out += ",";
            json::AppendString(out, lines[i]);
        }
        out += std::string("],\"refuses_every_connection\":") + (refusesAll ? "true" : "false") +
               ",\"status\":" + std::to_string(status) + "}\n";
        std::fputs(out.c_str(), stdout);
        return status;
    }
    std::printf("SCYDATA [%s]\n", text.c_str());
    for (const std::string &l : lines) std::printf("  %s\n", Shown(l).c_str());
    return status;
}

// The last line of the text report: "clean", or what was found.
std::string Summary(int refused, const Findings &f, bool strict) {
    if (f.errors == 0 && f.warnings == 0) return "clean";
    std::string s;
    if (f.errors > 0) {
        s = std::to_string(f.errors) + " error" + (f.errors == 1 ? "" : "s");
        if (refused > 0) s += " (" + std::to_string(refused) + " line" + (refused == 1 ? "" : "s") + " refused)";
    }
    if (f.warnings > 0) {
        s += (s.empty() ? "" : ", ") + std::to_string(f.warnings) + " warning" + (f.warnings == 1 ? "" : "s");
        if (strict && f.errors == 0) s += " (--strict)";
    }
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    std::string scydata;
    bool decode = false;
    for (int i = 1; i < argc; ++i) g_json = g_json || std::strcmp(argv[i], "--json") == 0;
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
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--effective") {
            o.effective = true;
        } else if (a == "--qmgr" || a == "--channel" || a == "--patterns" || a == "--mqcxp-version" ||
                   a == "--cxp-version" || a == "--scydata") {
            // --cxp-version is the name of earlier builds, still taken.
            std::string v;
            if (!value(&v)) return Usage((a + " needs a value").c_str());
            if (a == "--qmgr") o.qmgr = v;
            else if (a == "--channel") o.channel = v;
            else if (a == "--patterns") o.patterns = v;
            else if (a == "--scydata") {
                scydata = v;
                decode = true;
            } else if (!ToCxpVersion(v.c_str(), &o.cxpVersion)) return Usage(kCxpVersionRange);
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
        return ScyData(scydata, o.json);
    }
    if (o.qmgr.size() > kQNameSize - 1) return Usage("--qmgr: at most 48 characters");
    if (o.channel.size() > kChlNameSize - 1) return Usage("--channel: at most 20 characters");
    if (o.patterns.size() > 32) return Usage("--patterns: at most 32 characters");
    if (!o.channel.empty() && o.qmgr.empty())
        return Usage("--channel needs --qmgr: sections are applied for a queue manager and a channel");
    if (!o.qmgr.empty() && !o.channel.empty()) o.exact = true;
    if (o.effective && !o.exact) return Usage("--effective needs --qmgr and --channel");
    if (o.file.empty() && o.qmgr.empty()) return Usage("FILE or --qmgr needed");
    if (o.file.empty() && o.fn) return Usage("--fn needs FILE");
    if (o.file.empty() && plat::kWindows)
        return Usage("on Windows the exit reads the Tessaryn.ini beside its DLL: name that FILE");

    Findings findings(o.json);
    Checker checker(o, &findings);
    int status = kClean;
    std::string file = o.file;
    if (file.empty()) file = checker.Discover(&status);
    if (status == kUsageError) return Usage(checker.UsageError().c_str(), false);
    int refused = file.empty() ? 0 : checker.Check(file, o.file.empty());
    if (!file.empty())
        status = refused < 0 || findings.errors > 0 || (o.strict && findings.warnings > 0) ? kRefused : kClean;
    if (o.json) {
        std::string out = "{\"tool\":\"tsrn-check\",";
        json::AppendField(out, "version", TSRN_VERSION);
        out += ",";
        json::AppendField(out, "file", file);
        out += ",";
        findings.AppendJson(out);
        out += ",\"errors\":" + std::to_string(findings.errors) + ",\"warnings\":" + std::to_string(findings.warnings) +
               ",\"refused_lines\":" + std::to_string(refused < 0 ? 0 : refused) +
               ",\"status\":" + std::to_string(status);
        if (o.exact && checker.Read()) {
            out += ",\"effective\":{";
            checker.AppendSettingsJson(out);
            out += "}";
        }
        out += "}\n";
        std::fputs(out.c_str(), stdout);
        return status;
    }
    if (file.empty() || refused < 0) return status;
    if (checker.Read()) std::printf("%s: %s\n", file.c_str(), Summary(refused, findings, o.strict).c_str());
    if (o.exact) checker.PrintSettings();
    return status;
}
