// Configuration file discovery: where the parameter file lies and how the
// files are read.
//
// On Linux the exit finds its directory through the queue manager's own
// files: /var/mqm/mqs.ini names the queue manager's prefix and directory
// (or its multi-instance data path), and the queue manager's qm.ini names
// the exits directory in its ExitPath: stanza. The parameter file, or the
// file that SCYDATA names with FN=, is then fed line by line to
// ProcessData. Every call reads everything afresh; nothing is cached.
//
// Lines are read by ConfigLines (config/lines.h): at most kLineMax
// characters, a longer line arriving as several, one trailing newline
// removed. Only regular files are read, so a pipe or a device in a file's
// place cannot hold the agent's thread. A line holding a NUL byte makes its
// file unreadable: its rule cannot be known. Each reader opens, reads and
// closes its own stream, and every path out of a reader closes it.
//
// A value of mqs.ini or qm.ini that does not fit the field it is meant for
// refuses the connection rather than being cut: a cut directory would send
// the exit to some other queue manager's files.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "config/lines.h"
#include "config/reuse.h"
#include "core/text.h"
#include "log/log.h"
#include "platform/platform.h"

namespace {

constexpr int kLineBuf = kLineMax + 1;
constexpr const char *kMqsIni = "/var/mqm/mqs.ini";

// Stanza kinds of mqs.ini.
enum { kOther = 0, kAllQueueManagers = 1, kQueueManager = 4 };

bool EndsWith(const char *text, char c) {
    size_t n = std::strlen(text);
    return n > 0 && text[n - 1] == c;
}

// TakeKey: when line holds key, copies the rest of the line after it into
// value (kLineBuf bytes, so it always fits) and returns true.
bool TakeKey(const char *line, const char *key, char *value) {
    const char *at = std::strstr(line, key);
    if (at == nullptr) return false;
    CopyText(value, kLineBuf, at + std::strlen(key));
    return true;
}

// TooLongValue: refuses a value that does not fit its field.
bool TooLongValue(const char *file, const char *key, const char *value, size_t max, WorkStorage *pWS) {
    size_t n = std::strlen(value);
    if (n <= max) return false;
    LogFmt(0, pWS, "Connection refused, %s value %s too long, max [%ld] was [%ld]", file, key,
           static_cast<long>(max), static_cast<long>(n));
    return true;
}

// NotOpened: the two lines of a configuration file that cannot be opened.
void NotOpened(const char *path, int err, WorkStorage *pWS) {
    char reason[128];
    plat::ErrorText(err, reason, sizeof reason);
    LogFmt(0, pWS, "Connection refused, Specified file [%s] was not found.", path);
    LogFmt(0, pWS, "Connection refused, Reason: %s", reason);
}

// CloseFailed: closes the file of in, right after its last line was
// read; true (after the two lines) when reading failed before the end of
// the file or stopped at a line holding a NUL byte, which refuses like a
// file that cannot be opened. A failed close refuses nothing: the file was
// only read, and every line of it was taken already.
bool CloseFailed(ConfigLines &in, const char *path, WorkStorage *pWS) {
    const int err = in.error;
    plat::CloseConfigFile(in.file);
    if (!in.failed && !in.holdsNul) return false;
    char reason[128];
    if (in.holdsNul)
        std::snprintf(reason, sizeof reason, "line %ld holds a NUL byte", in.number);
    else
        plat::ErrorText(err, reason, sizeof reason);
    LogFmt(0, pWS, "Connection refused, Specified file [%s] could not be read.", path);
    LogFmt(0, pWS, "Connection refused, Reason: %s", reason);
    return true;
}

// LineWatch: while installed as the work storage's sink, notes that a line
// was written and writes it as the log writer would without it.
class LineWatch : public LogSink {
public:
    explicit LineWatch(WorkStorage *pWS) : ws_(pWS) {
        if (ws_ != nullptr) ws_->log.pLogSink = this;
    }
    ~LineWatch() { Remove(); }
    LineWatch(const LineWatch &) = delete;
    LineWatch &operator=(const LineWatch &) = delete;

    void Line(int level, const char *text) override {
        wrote = true;
        ws_->log.pLogSink = nullptr;
        LogData(level, text, ws_);
        ws_->log.pLogSink = this;
    }
    void Remove() {
        if (ws_ != nullptr) ws_->log.pLogSink = nullptr;
        ws_ = nullptr;
    }
    bool wrote = false;

private:
    WorkStorage *ws_;
};

// RuleFileNumber: the number a rule's source gives path (1 + its index among
// the call's rule files, the same for a file read again); 0 when the table
// is full, so its rules are traced to no file rather than to another's.
int RuleFileNumber(const char *path, WorkStorage *pWS) {
    const int count = pWS->set.lRuleFileCount < 0 ? 0 : pWS->set.lRuleFileCount > kRuleFilesMax ? kRuleFilesMax
                                                                                         : pWS->set.lRuleFileCount;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(pWS->set.RuleFiles[i], path) == 0) return i + 1;
    if (count >= kRuleFilesMax) return 0;
    CopyText(pWS->set.RuleFiles[count], sizeof pWS->set.RuleFiles[count], path);
    pWS->set.lRuleFileCount = count + 1;
    return count + 1;
}

// ReadRuleLine: one line of a parameter file (file number fileNo, line
// number) through ProcessData; false when it was refused. The first refused
// line of a call is noted in the verdict as the reader's rule, so a failure
// names where it stands.
bool ReadRuleLine(char *buf, int fileNo, long number, WorkStorage *pWS) {
    pWS->read.srcNow = RuleSource{fileNo, number > 0x7fffffffL ? 0x7fffffff : static_cast<int>(number)};
    char text[kLineBuf];
    const bool noteIt = pWS->verdict.ruleCount == 0 && fileNo > 0;
    if (noteIt) CopyText(text, sizeof text, buf);
    const bool taken = ProcessData(buf, pWS) == ReadResult::kGoOn;
    if (!taken && noteIt) AddDecidingRule(&pWS->verdict, "config", pWS->set.RuleFiles[fileNo - 1], number, text);
    pWS->read.srcNow = RuleSource{0, 0};
    return taken;
}

bool BlanksOnly(const char *line) {
    for (; *line; ++line)
        if (*line != ' ') return false;
    return true;
}

}  // namespace

// ProcessMQSiniFile: the prefix, directory and data path of QMgrName from
// the QueueManager: stanza of mqs.ini whose Name= is QMgrName. kGoOn, also
// when the queue manager is not listed (all three stay empty); kRefused
// when mqs.ini cannot be read or a value taken does not fit its field.
ReadResult ProcessMQSiniFile(const char *QMgrName, WorkStorage *pWS, ExitInstanceState *pState) {
    if (pWS == nullptr) return ReadResult::kRefused;
    const bool trace = pWS->set.lTraceLevel > 7;
    const bool initTrace = trace && pWS->call.lExitReason == MQXR_INIT;
    if (QMgrName == nullptr) QMgrName = "";
    if (trace) LogData(8, "  ProcessMQSiniFile() Entered", pWS);

    int openErr = 0;
    plat::ConfigFile file;
    if (!plat::OpenConfigFile(kMqsIni, &file, &openErr)) {
        NotOpened(kMqsIni, openErr, pWS);
        if (trace) LogData(8, "  ProcessMQSiniFile() Done", pWS);
        return ReadResult::kRefused;
    }
    if (initTrace) LogData(8, "    mqs.ini opened successful.", pWS);

    // The candidate triple is filled from the stanza being read; the result
    // triple receives it when that stanza turns out to be the wanted one.
    char prefix[kLineBuf] = "", directory[kLineBuf] = "", dataPath[kLineBuf] = "";
    char rPrefix[kLineBuf] = "", rDirectory[kLineBuf] = "", rDataPath[kLineBuf] = "";
    int kind = kOther;
    bool wanted = false;
    bool firstKey = false;  // the next key line is the first of its stanza
    ConfigLines in(&file);
    char buf[kLineBuf];

    while (in.Next(buf) && !in.holdsNul) {
        char *line = Strip(buf);
        if (line[0] == '\0' || line[0] == '#') continue;
        bool header = EndsWith(line, ':');
        if (header) {
            if (wanted) {
                CopyText(rPrefix, sizeof rPrefix, prefix);
                CopyText(rDirectory, sizeof rDirectory, directory);
                CopyText(rDataPath, sizeof rDataPath, dataPath);
            }
            kind = kOther;
            wanted = false;
            if (std::strcmp(line, "AllQueueManagers:") == 0) {
                kind = kAllQueueManagers;
            } else if (std::strcmp(line, "QueueManager:") == 0) {
                kind = kQueueManager;
                prefix[0] = directory[0] = dataPath[0] = '\0';
                firstKey = true;
            }
        }
        if (initTrace) LogFmt(8, pWS, "      Line read %i %s", kind, line);
        if (kind != kQueueManager) continue;

        if (!header && firstKey) {
            firstKey = false;
            if (initTrace) LogData(8, "      Now we have the queueManager token...", pWS);
        }
        if (TakeKey(line, "Prefix=", prefix) && initTrace) LogData(8, "      QmgrPrefix found", pWS);
        if (TakeKey(line, "Directory=", directory) && initTrace) LogData(8, "      QmgrDirectory found", pWS);
        if (TakeKey(line, "DataPath=", dataPath) && initTrace) {
            LogData(8, "      DataPath found", pWS);
            LogFmt(8, pWS, "      DataPath: %s", dataPath);
        }
        // The queue manager's own key begins its line: InstallationName=
        // of another stanza must not pass for it.
        if (!header) {
            if (std::strncmp(line, "Name=", 5) == 0 && std::strcmp(line + 5, QMgrName) == 0) {
                wanted = true;
                if (initTrace) LogData(8, "    Wanted qmgr found", pWS);
            }
        }
    }
    if (CloseFailed(in, kMqsIni, pWS)) {
        if (trace) LogData(8, "  ProcessMQSiniFile() Done", pWS);
        return ReadResult::kRefused;
    }
    if (wanted) {
        CopyText(rPrefix, sizeof rPrefix, prefix);
        CopyText(rDirectory, sizeof rDirectory, directory);
        CopyText(rDataPath, sizeof rDataPath, dataPath);
        if (initTrace) LogData(8, "    Last qmgr....", pWS);
    }

    const size_t max = kMqsValueSize - 1;
    if (TooLongValue("mqs.ini", "Prefix=", rPrefix, max, pWS) ||
        TooLongValue("mqs.ini", "Directory=", rDirectory, max, pWS) ||
        TooLongValue("mqs.ini", "DataPath=", rDataPath, max, pWS)) {
        if (trace) LogData(8, "  ProcessMQSiniFile() Done", pWS);
        return ReadResult::kRefused;
    }

    if (rDataPath[0] != '\0') pWS->found.bStbyMode = 1;
    CopyText(pWS->found.QMgrPrefix, sizeof pWS->found.QMgrPrefix, rPrefix);
    CopyText(pWS->found.QMgrDirectory, sizeof pWS->found.QMgrDirectory, rDirectory);
    CopyText(pWS->found.QMgrDataPath, sizeof pWS->found.QMgrDataPath, rDataPath);
    if (pState != nullptr) {
        CopyText(pState->QMgrPrefix, sizeof pState->QMgrPrefix, rPrefix);
        CopyText(pState->QMgrDirectory, sizeof pState->QMgrDirectory, rDirectory);
        CopyText(pState->QMgrDataPath, sizeof pState->QMgrDataPath, rDataPath);
    }
    if (initTrace) {
        LogFmt(8, pWS, "    Resulting path: %s/qmgrs/%s", pWS->found.QMgrPrefix, pWS->found.QMgrDirectory);
        LogFmt(8, pWS, "    Resulting DataPath: %s", pWS->found.QMgrDataPath);
    }
    if (trace) LogData(8, "  ProcessMQSiniFile() Done", pWS);
    return ReadResult::kGoOn;
}

// ProcessMQSiniFile_qm_ini: the master file path and the exits directory
// from the queue manager's qm.ini. kGoOn, or kRefused when qm.ini cannot
// be read or a path does not fit its field.
ReadResult ProcessMQSiniFile_qm_ini(const char *, WorkStorage *pWS, ExitInstanceState *) {
    if (pWS == nullptr) return ReadResult::kRefused;
    const bool trace = pWS->set.lTraceLevel > 7;
    const bool atInit = pWS->call.lExitReason == MQXR_INIT;
    const bool initTrace = trace && atInit;
    if (trace) LogData(8, "  ProcessMQSiniFile_qm_ini() Entered", pWS);

    // The queue manager's own directory: the data path of a multi-instance
    // queue manager, else <prefix>/qmgrs/<directory>.
    char dataPath[kMqsValueSize], prefix[kMqsValueSize], directory[kMqsValueSize];
    CopyField(dataPath, sizeof dataPath, pWS->found.QMgrDataPath, sizeof pWS->found.QMgrDataPath, nullptr);
    CopyField(prefix, sizeof prefix, pWS->found.QMgrPrefix, sizeof pWS->found.QMgrPrefix, nullptr);
    CopyField(directory, sizeof directory, pWS->found.QMgrDirectory, sizeof pWS->found.QMgrDirectory, nullptr);
    char qmPath[kMqsValueSize * 2 + 16];
    if (dataPath[0] != '\0')
        JoinText(qmPath, sizeof qmPath, {dataPath});
    else
        JoinText(qmPath, sizeof qmPath, {prefix, "/qmgrs/", directory});

    char master[sizeof qmPath + 16];
    JoinText(master, sizeof master, {qmPath, "/master"});
    if (std::strlen(master) > kMasterPathSize - 1) {
        LogFmt(0, pWS, "Connection refused, master file path (queue manager path + /master) too long, max [%d] was [%ld]",
               kMasterPathSize - 1, static_cast<long>(std::strlen(master)));
        if (trace) LogData(8, "  ProcessMQSiniFile_qm_ini() Done", pWS);
        return ReadResult::kRefused;
    }
    CopyText(pWS->found.MasterPath, sizeof pWS->found.MasterPath, master);

    char path[sizeof qmPath + 16];
    JoinText(path, sizeof path, {qmPath, "/qm.ini"});
    int openErr = 0;
    plat::ConfigFile file;
    if (!plat::OpenConfigFile(path, &file, &openErr)) {
        if (atInit) NotOpened(path, openErr, pWS);
        if (trace) LogData(8, "  ProcessMQSiniFile_qm_ini() Done", pWS);
        return ReadResult::kRefused;
    }

    char exits[kLineBuf] = "", exits64[kLineBuf] = "";
    bool inExitPath = false;
    ConfigLines in(&file);
    char buf[kLineBuf];
    while (in.Next(buf) && !in.holdsNul) {
        char *line = Strip(buf);
        if (line[0] == '\0' || line[0] == '#') continue;
        if (EndsWith(line, ':')) inExitPath = std::strcmp(line, "ExitPath:") == 0;
        if (initTrace) LogFmt(8, pWS, "    Line read %i %s", inExitPath ? 1 : 0, line);
        if (!inExitPath) continue;
        if (TakeKey(line, "ExitsDefaultPath=", exits) && initTrace) LogData(8, "      ExitPath found", pWS);
        if (TakeKey(line, "ExitsDefaultPath64=", exits64) && initTrace)
            LogData(8, "      ExitsDefaultPath64 found", pWS);
    }
    if (CloseFailed(in, path, pWS)) {
        if (trace) LogData(8, "  ProcessMQSiniFile_qm_ini() Done", pWS);
        return ReadResult::kRefused;
    }
    if (TooLongValue("qm.ini", "ExitsDefaultPath=", exits, kIniPathSize - 1, pWS)) {
        if (trace) LogData(8, "  ProcessMQSiniFile_qm_ini() Done", pWS);
        return ReadResult::kRefused;
    }
    CopyText(pWS->found.IniFilePath, sizeof pWS->found.IniFilePath, exits);
    if (initTrace) LogFmt(8, pWS, "    Resulting ExitPath paths: %s 64: %s", exits, exits64);
    if (trace) LogData(8, "  ProcessMQSiniFile_qm_ini() Done", pWS);
    return ReadResult::kGoOn;
}

namespace {

// FileToRead: the file a reading is asked for, into name (size bytes): the
// parameter file of the exits directory, kept in found.IniFileName too, or
// the file that what's FN= text names, up to its ';'. False after the
// refusal when it cannot be named.
bool FileToRead(const ParameterRead &what, WorkStorage *pWS, char *name, size_t size) {
    if (what.named == nullptr) {
        char dir[kIniPathSize + 1];
        CopyField(dir, sizeof dir, pWS->found.IniFilePath, kIniPathSize, nullptr);
        JoinText(name, size, {dir, plat::kPathSeparator, TSRN_INI_NAME});
        if (!CopyText(pWS->found.IniFileName, sizeof pWS->found.IniFileName, name)) {
            LogRefusal(pWS, "Connection refused, parameter file name too long, max [%d] was [%ld]", kIniNameSize - 1,
                       static_cast<long>(std::strlen(name)));
            return false;
        }
        if (what.firstReading) LogFmt(8, pWS, "Info: Tessaryn.ini [%s] to look for.", name);
        return true;
    }
    const char *text = what.named;
    if (std::strchr(text, ';') == nullptr) {
        LogRefusal(pWS,
                   "Connection refused, invalid file name pattern specified: FN=<filename...>; [%s], trailing ';' "
                   "missing.",
                   pWS->set.Patterns);
        return false;
    }
    while (*text == ';') ++text;
    const size_t n = std::strcspn(text, ";");
    if (n >= size) {
        LogRefusal(pWS, "Connection refused, FN= file name too long, max [%d] was [%ld]", static_cast<int>(size) - 1,
                   static_cast<long>(n));
        return false;
    }
    std::memcpy(name, text, n);
    name[n] = '\0';
    LogFmt(2, pWS, "Opening file [%s]", name);
    return true;
}

// OpenToRead: opens name for what; kGoOn with *opened true when it is open.
// The parameter file of the exits directory may be absent (kGoOn, nothing
// opened); any other file that cannot be opened refuses, after its lines.
ReadResult OpenToRead(const ParameterRead &what, const char *name, plat::ConfigFile *file, bool *opened,
                      WorkStorage *pWS) {
    int openErr = 0;
    *opened = plat::OpenConfigFile(name, file, &openErr);
    if (*opened) return ReadResult::kGoOn;
    char reason[128];
    plat::ErrorText(openErr, reason, sizeof reason);
    if (what.named != nullptr) {
        LogRefusal(pWS, "Connection refused, Specified file [%s] was not found.", name);
    } else if (plat::IsMissingFile(openErr)) {
        if (what.firstReading) LogFmt(2, pWS, "Info: Tessaryn.ini [%s] was not found. (%s)", name, reason);
        return ReadResult::kGoOn;
    } else {
        // There, but not readable: its filters would silently be missing.
        LogRefusal(pWS, "Connection refused, Specified file [%s] could not be opened.", name);
    }
    LogRefusal(pWS, "Connection refused, Reason: %s", reason);
    return ReadResult::kRefused;
}

// ReadLines: every line of the open file in through ProcessData, each
// refused line noted; kRefused when one was refused or the read failed.
// The parameter file of the exits directory may take the interpretation
// an earlier call made of the same bytes (config/reuse.cpp); a named file
// passes over lines of blanks, which the parameter file hands on (and so
// refuses, as unknown tags).
ReadResult ReadLines(const ParameterRead &what, const char *name, plat::ConfigFile *file, WorkStorage *pWS) {
    const bool named = what.named != nullptr;
    ReadResult rc = ReadResult::kGoOn;
    const int fileNo = RuleFileNumber(name, pWS);
    ConfigLines in(file);
    // The whole file in memory, so that a call bringing the same bytes and
    // settings as an earlier one takes that one's interpretation; a program
    // with a sink of its own always reads, and so does every call with a
    // file too small to gain from it.
    const bool large = !named && in.sizeAtOpen >= static_cast<long long>(kReuseMinBytes);
    const bool whole = pWS->log.pLogSink == nullptr && large && in.ReadAhead(kReuseMaxBytes) &&
                       in.aheadSize >= kReuseMinBytes;
    if (whole && ReuseInterpretation(in.ahead, in.aheadSize, pWS, &rc)) {
        CloseFailed(in, name, pWS);
        return rc;
    }
    WorkStorage *before = whole ? static_cast<WorkStorage *>(std::malloc(sizeof(WorkStorage))) : nullptr;
    if (before != nullptr) std::memcpy(static_cast<void *>(before), pWS, sizeof *pWS);
    LineWatch watch(before != nullptr ? pWS : nullptr);
    char buf[kLineBuf];
    while (in.Next(buf) && !in.holdsNul) {
        if (buf[0] == '\0' || buf[0] == '#' || (named && BlanksOnly(buf))) continue;
        if (!ReadRuleLine(buf, fileNo, in.number, pWS)) rc = ReadResult::kRefused;
    }
    watch.Remove();
    const bool keep = before != nullptr && !watch.wrote && !in.holdsNul && !in.failed;
    if (CloseFailed(in, name, pWS)) rc = ReadResult::kRefused;
    if (keep) KeepInterpretation(in.ahead, in.aheadSize, *before, *pWS, rc);
    std::free(before);
    return rc;
}

}  // namespace

// ReadParameterFile: names and opens the file what asks for, then reads
// it. A named file replaces the pattern and user lists, and leaves the
// patterns "*;" when it gives none. The parameter file of the exits
// directory says at a first reading how its reading ended, its line
// showing the numbers it always has: rc 0, or 8 when refused.
ReadResult ReadParameterFile(const ParameterRead &what, WorkStorage *pWS) {
    if (pWS == nullptr) return ReadResult::kRefused;
    BeginParameterFile(pWS);
    pWS->read.bFirstReading = what.firstReading ? 1 : 0;
    char name[kIniNameSize + kIniPathSize + 32];
    static_assert(sizeof name >= kPathBufSize, "a named file's name fits as the parameter file's does");
    bool opened = false;
    plat::ConfigFile file;
    ReadResult rc = ReadResult::kRefused;
    const size_t room = what.named != nullptr ? static_cast<size_t>(kPathBufSize) : sizeof name;
    if (FileToRead(what, pWS, name, room))
        rc = OpenToRead(what, name, &file, &opened, pWS);
    if (opened) {
        if (what.named != nullptr) {
            pWS->set.Patterns[0] = '\0';
            pWS->set.Users[0] = '\0';
            pWS->set.BlockUsers[0] = '\0';
            pWS->set.PatternsSources.count = pWS->set.UsersSources.count = pWS->set.BlockUsersSources.count = 0;
        }
        rc = ReadLines(what, name, &file, pWS);
        if (what.named != nullptr && pWS->set.Patterns[0] == '\0')
            CopyText(pWS->set.Patterns, sizeof pWS->set.Patterns, "*;");
        if (what.named == nullptr && what.firstReading)
            LogFmt(8, pWS, "Tessaryn.ini [%s] processing ended with rc %d.", name, rc == ReadResult::kGoOn ? 0 : 8);
    }
    if (rc == ReadResult::kRefused && what.refusal != nullptr)
        LogRefusal(pWS, "%s - Connection refused for Channel [%s]", what.refusal, pWS->call.ChannelName);
    return rc;
}

// CopyUsers: the SCYDATA user list, given the text from "userids=" on.
// The value runs to the next ';' and replaces Users; without a value
// nothing changes. kGoOn, or kRefused when the value does not fit.
ReadResult CopyUsers(const char *text, WorkStorage *pWS) {
    if (pWS == nullptr) return ReadResult::kRefused;
    if (text == nullptr) return ReadResult::kGoOn;
    const char *value = std::strncmp(text, "userids=", 8) == 0 ? text + 8 : text;
    while (*value == ';') ++value;
    size_t n = std::strcspn(value, ";");
    if (n == 0) return ReadResult::kGoOn;
    if (n >= sizeof pWS->set.Users) {
        LogRefusal(pWS, "Connection refused, Users string is too long, max[%d], was [%ld]",
                   static_cast<int>(sizeof pWS->set.Users) - 1, static_cast<long>(n));
        return ReadResult::kRefused;
    }
    std::memcpy(pWS->set.Users, value, n);
    pWS->set.Users[n] = '\0';
    pWS->set.UsersSources.count = 0;
    return ReadResult::kGoOn;
}

