// The log writer: every line of the exit passes through LogData.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/text.h"
#include "locks/locks.h"
#include "log/log.h"
#include "platform/platform.h"

namespace {

// A whole composed line: date, time, thread, short name, text, wait note.
constexpr size_t kLineMax = 8192;

// AppendClean: appends text to buf (bounded by cap, terminated), writing
// every control character (below 0x20, and 0x7F) as '?', so no text taken
// from a connection can split or forge an audit line.
size_t AppendClean(char *buf, size_t at, size_t cap, const char *text) {
    if (text == nullptr) return at;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p && at + 1 < cap; ++p)
        buf[at++] = (*p < 0x20 || *p == 0x7F) ? '?' : static_cast<char>(*p);
    buf[at] = '\0';
    return at;
}

// AppendRaw: bounded append of a text written by the exit itself.
size_t AppendRaw(char *buf, size_t at, size_t cap, const char *text) {
    while (text && *text && at + 1 < cap) buf[at++] = *text++;
    buf[at] = '\0';
    return at;
}

// AppendFileNamePart: appends a name (remote user id, channel, queue
// manager) as part of a file name. Letters, digits, '.', '-', '_' and '@'
// stay; every other byte, and a leading '.', becomes '_', so the name
// cannot leave the log directory.
size_t AppendFileNamePart(char *buf, size_t at, size_t cap, const char *text) {
    bool first = true;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p && at + 1 < cap; ++p) {
        unsigned char c = *p;
        bool keep = (c < 0x80 && std::isalnum(c)) || c == '-' || c == '_' || c == '@' || (c == '.' && !first);
        buf[at++] = keep ? static_cast<char>(c) : '_';
        first = false;
    }
    buf[at] = '\0';
    return at;
}

}  // namespace

// GenerateLogFileName: the full path of the active log file into out
// (kPathBufSize characters). The name part is at most 63 characters; when
// the chosen parts are longer, the base is cut so that the cycle number and
// the extension always stay.
char *GenerateLogFileName(char *out, WorkStorage *pWS) {
    char base[kLogNameSize];
    size_t at = 0;
    base[0] = '\0';
    if (!pWS->bNoLogFileName) at = AppendRaw(base, at, sizeof base, pWS->LogFileName);
    if (pWS->lLogFormat & 16) {
        char qm[kQNameSize];
        CopyText(qm, sizeof qm, pWS->QMgrName);
        if (at) at = AppendRaw(base, at, sizeof base, "_");
        at = AppendFileNamePart(base, at, sizeof base, Strip(qm));
    }
    if (pWS->lLogFormat & 4) {
        if (at) at = AppendRaw(base, at, sizeof base, "_");
        at = AppendFileNamePart(base, at, sizeof base, pWS->LogNameChannel);
    }
    if (pWS->lLogFormat & 8) {
        if (at) at = AppendRaw(base, at, sizeof base, "_");
        at = AppendFileNamePart(base, at, sizeof base, pWS->RemUID);
    }
    if (pWS->lLogFormat & 2) {
        std::tm tm{};
        plat::LocalTime(&tm);
        char date[32];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        if (at) at = AppendRaw(base, at, sizeof base, "_");
        at = AppendRaw(base, at, sizeof base, date);
    }
    char tail[kLogExtSize + 8];
    std::snprintf(tail, sizeof tail, "%s.%s", pWS->bNoLogCycle ? "" : "001", pWS->LogExt);
    size_t tailLen = std::strlen(tail);
    size_t room = tailLen < kLogNameSize - 1 ? kLogNameSize - 1 - tailLen : 0;
    if (at > room) base[room] = '\0';

    if (plat::kWindows) {
        const char *colon = (pWS->LogDrive[0] != '\0' && pWS->LogDrive[1] == ':') ? "" : ":";
        std::snprintf(out, kPathBufSize, "%s%s%s\\%s%s", pWS->LogDrive, colon, pWS->LogPath, base, tail);
    } else {
        size_t pl = std::strlen(pWS->LogPath);
        const char *lead = pWS->LogPath[0] == '/' ? "" : "/";
        const char *trail = (pl > 0 && pWS->LogPath[pl - 1] == '/') ? "" : "/";
        std::snprintf(out, kPathBufSize, "%s%s%s%s%s", lead, pWS->LogPath, trail, base, tail);
    }
    return out;
}

// SendLogMessage: one line to the system log, without date, time or thread.
void SendLogMessage(const char *text, WorkStorage *pWS) {
    char clean[kLineMax];
    AppendClean(clean, 0, sizeof clean, text);
    plat::SystemLog(clean, pWS->lSysLogFacility, pWS->lSysLogPriority);
}

// LogData: writes one line when its level is 0 or the trace level reaches
// it, to the system log and/or the log file; one line is one append under
// the log lock. A file that cannot be opened sends the line to the fixed
// fallback file, preceded once per call by a notice.
void LogData(int level, const char *text, WorkStorage *pWS) {
    if (pWS == nullptr) return;
    if (text == nullptr) text = "";
    if (level > 0 && pWS->lTraceLevel < level) return;
    if (pWS->lLogDestination == 2 || pWS->lLogDestination == 3) {
        SendLogMessage(text, pWS);
        if (pWS->lLogDestination == 2) return;
    }

    std::tm tm{};
    plat::LocalTime(&tm);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d|%02d:%02d:%02d|", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);

    char path[kPathBufSize];
    GenerateLogFileName(path, pWS);

    long waited = LockLogFile(pWS, path);

    char line[kLineMax];
    size_t at = AppendRaw(line, 0, sizeof line, stamp);
    if (!plat::kWindows) {
        char tid[32];
        std::snprintf(tid, sizeof tid, "%5ld|", plat::ThreadId());
        at = AppendRaw(line, at, sizeof line, tid);
    }
    if (pWS->bIncQMgr == 1) {
        char shortName[kShortNameSize];
        CopyField(shortName, sizeof shortName, pWS->QMgrShortName, sizeof pWS->QMgrShortName, nullptr);
        at = AppendClean(line, at, sizeof line, shortName);
        at = AppendRaw(line, at, sizeof line, "|");
    }
    at = AppendClean(line, at, sizeof line - 48, text);
    if (plat::kWindows && waited > 0) {
        char note[48];
        std::snprintf(note, sizeof note, " Waited %ld ms on the logfile", waited);
        at = AppendRaw(line, at, sizeof line, note);
    }
    at = AppendRaw(line, at, sizeof line, "\n");

    int err = plat::AppendFile(path, line, at);
    if (err != 0) {
        char reason[128];
        plat::ErrorText(err, reason, sizeof reason);
        if (pWS->bLogOpenFailed == 0) {
            char notice[kLineMax];
            size_t n = AppendRaw(notice, 0, sizeof notice, stamp);
            n = AppendRaw(notice, n, sizeof notice, "Tessaryn failed to open the specified logfile [");
            n = AppendClean(notice, n, sizeof notice, path);
            n = AppendRaw(notice, n, sizeof notice, "], used default. Reason: ");
            n = AppendClean(notice, n, sizeof notice, reason);
            n = AppendRaw(notice, n, sizeof notice, "\n");
            if (plat::AppendFile(plat::kFallbackLog, notice, n) == 0) pWS->bLogOpenFailed = 1;
        }
        char fb[kLineMax];
        size_t n = AppendRaw(fb, 0, sizeof fb, stamp);
        n = AppendClean(fb, n, sizeof fb - 48, text);
        if (plat::kWindows) {
            char note[48];
            std::snprintf(note, sizeof note, " Waited %ld ms on the logfile", waited);
            n = AppendRaw(fb, n, sizeof fb, note);
        }
        n = AppendRaw(fb, n, sizeof fb, "\n");
        plat::AppendFile(plat::kFallbackLog, fb, n);
    }
    FreeLogFile(pWS);
}

// LogFmt: formats into MsgBuf (cut at 255 characters) and logs the result.
void LogFmt(int level, WorkStorage *pWS, const char *fmt, ...) {
    if (pWS == nullptr) return;
    if (level > 0 && pWS->lTraceLevel < level) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(pWS->MsgBuf, sizeof pWS->MsgBuf, fmt, ap);
    va_end(ap);
    LogData(level, pWS->MsgBuf, pWS);
}
