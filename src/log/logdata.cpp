// The log writer: every line of the exit passes through LogData.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/text.h"
#include "locks/locks.h"
#include "log/log.h"
#include "log/logpath.h"
#include "log/notice.h"
#include "platform/platform.h"

namespace {

// The most of a text a line carries: MsgBuf less its terminator. Callers
// pass MsgBuf, constant texts or dump lines, all within it; a longer text
// is cut there.
constexpr size_t kTextMax = kMsgBufSize - 1;
// "2026-12-21|07:49:20|": the date and time fields of every line.
constexpr size_t kStampSize = 48;
// " Waited %ld ms on the logfile" (Windows).
constexpr size_t kWaitNoteSize = 48;
// The system's text for an error.
constexpr size_t kReasonSize = 128;
// One buffer serves each composed line in turn: a log file line (date and
// time, a thread id of up to 20 digits and '|', the short name and '|', the
// text, the wait note, the newline), the fallback notice (date and time,
// its 72 fixed characters, the path and the reason) and a fallback line.
constexpr size_t kComposeSize = 512;
static_assert(kStampSize + 24 + kShortNameSize + 1 + kTextMax + kWaitNoteSize + 2 <= kComposeSize,
              "a log file line fits the buffer");
static_assert(kStampSize + 80 + kPathBufSize + kReasonSize <= kComposeSize, "the fallback notice fits the buffer");

// What bLogOpenFailed records: the notice of this call's first line that
// could not go to the configured file has been given in the fallback file,
// and the one of its first line that went to the system log instead.
enum { kNoticeInFallback = 1, kNoticeInSystemLog = 2 };

// UnicodeControlAt: the length of the UTF-8 sequence at p when the
// character it encodes breaks or controls a line for a reader that splits
// lines the Unicode way: the C1 controls U+0080 to U+009F (U+0085, the next
// line, among them), U+2028 and U+2029, and any control character written
// in an overlong form; 0 for every other byte. Reads no further than the
// first byte that does not continue the sequence, so never past the text's
// terminator.
size_t UnicodeControlAt(const unsigned char *p) {
    size_t n;
    unsigned long cp;
    if (p[0] >= 0xC0 && p[0] < 0xE0) {
        n = 2;
        cp = p[0] & 0x1Fu;
    } else if (p[0] >= 0xE0 && p[0] < 0xF0) {
        n = 3;
        cp = p[0] & 0x0Fu;
    } else if (p[0] >= 0xF0 && p[0] < 0xF8) {
        n = 4;
        cp = p[0] & 0x07u;
    } else {
        return 0;
    }
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
    return control ? n : 0;
}

// AppendClean: appends text to buf (bounded by cap, terminated), writing
// every control character (below 0x20, and 0x7F) as '?', and each byte of
// a Unicode line break or control (UnicodeControlAt) as '?' too, so no text
// taken from a connection can split or forge an audit line. Every other
// byte, of 0x80 and above too, stays: names may be UTF-8.
size_t AppendClean(char *buf, size_t at, size_t cap, const char *text) {
    if (text == nullptr) return at;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p && at + 1 < cap) {
        size_t n = *p >= 0xC0 ? UnicodeControlAt(p) : 0;
        if (n > 0) {
            for (; n > 0 && at + 1 < cap; --n, ++p) buf[at++] = '?';
            continue;
        }
        buf[at++] = (*p < 0x20 || *p == 0x7F) ? '?' : static_cast<char>(*p);
        ++p;
    }
    buf[at] = '\0';
    return at;
}

// AppendLineText: AppendClean of at most kTextMax bytes of a line's text.
size_t AppendLineText(char *buf, size_t at, size_t cap, const char *text) {
    const size_t textCap = at + kTextMax + 1;
    return AppendClean(buf, at, textCap < cap ? textCap : cap, text);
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

namespace {

// AppendDate: tm's date as yyyy-mm-dd into buf (size bytes, at least 11);
// returns its length.
size_t AppendDate(char *buf, size_t size, const std::tm &tm) {
    size_t at = AppendDecimal(buf, 0, size, tm.tm_year + 1900L, 4, '0');
    at = AppendRaw(buf, at, size, "-");
    at = AppendDecimal(buf, at, size, tm.tm_mon + 1L, 2, '0');
    at = AppendRaw(buf, at, size, "-");
    return AppendDecimal(buf, at, size, tm.tm_mday, 2, '0');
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
    if (!pWS->set.bNoLogFileName) at = AppendRaw(base, at, sizeof base, pWS->set.LogFileName);
    if (pWS->set.lLogFormat & 16) {
        char qm[kQNameSize];
        CopyText(qm, sizeof qm, pWS->call.QMgrName);
        if (at) at = AppendRaw(base, at, sizeof base, "_");
        at = AppendFileNamePart(base, at, sizeof base, Strip(qm));
    }
    if (pWS->set.lLogFormat & 4) {
        if (at) at = AppendRaw(base, at, sizeof base, "_");
        at = AppendFileNamePart(base, at, sizeof base, pWS->log.LogNameChannel);
    }
    if (pWS->set.lLogFormat & 8) {
        if (at) at = AppendRaw(base, at, sizeof base, "_");
        at = AppendFileNamePart(base, at, sizeof base, pWS->conn.RemUID);
    }
    if (pWS->set.lLogFormat & 2) {
        std::tm tm{};
        plat::LocalTime(&tm);
        char date[32];
        AppendDate(date, sizeof date, tm);
        if (at) at = AppendRaw(base, at, sizeof base, "_");
        at = AppendRaw(base, at, sizeof base, date);
    }
    char tail[kLogExtSize + 8];
    const size_t tailLen = JoinText(tail, sizeof tail, {pWS->set.bNoLogCycle ? "" : "001", ".", pWS->set.LogExt});
    size_t room = tailLen < kLogNameSize - 1 ? kLogNameSize - 1 - tailLen : 0;
    if (at > room) base[room] = '\0';

    JoinLogPath(out, pWS, base, tail);
    return out;
}

// SendLogMessage: one line to the system log, without date, time or thread,
// never waiting for it. 0 when the system log took the line, else the
// system's error code (its socket full, the daemon stopped, no /dev/log).
int SendLogMessage(const char *text, WorkStorage *pWS) {
    char clean[kTextMax + 1];
    AppendLineText(clean, 0, sizeof clean, text);
    return plat::SystemLog(clean, pWS->set.lSysLogFacility, pWS->set.lSysLogPriority);
}

namespace {

// AppendWaitNote: " Waited <ms> ms on the logfile" (Windows) after the at
// bytes of a line in buf (kComposeSize). Returns the new length.
size_t AppendWaitNote(char *buf, size_t at, long waited) {
    char note[kWaitNoteSize];
    std::snprintf(note, sizeof note, " Waited %ld ms on the logfile", waited);
    return AppendRaw(buf, at, kComposeSize, note);
}

// ComposeFileLine: the log file's line for text into buf (kComposeSize)
// as far as its text: date, time, the thread id (Linux), the short name
// when asked for, the text. It is put together before the log lock is
// taken, so that the lock is held for the append alone; FinishFileLine
// ends it once the wait is known. Returns its length.
size_t ComposeFileLine(char *buf, const char *stamp, const char *text, const WorkStorage *pWS) {
    size_t at = AppendRaw(buf, 0, kComposeSize, stamp);
    if (plat::kLogLineThreadId) {
        at = AppendDecimal(buf, at, kComposeSize, plat::ThreadId(), 5, ' ');
        at = AppendRaw(buf, at, kComposeSize, "|");
    }
    if (pWS->set.bIncQMgr == 1) {
        char shortName[kShortNameSize];
        CopyField(shortName, sizeof shortName, pWS->set.QMgrShortName, sizeof pWS->set.QMgrShortName, nullptr);
        at = AppendClean(buf, at, kComposeSize, shortName);
        at = AppendRaw(buf, at, kComposeSize, "|");
    }
    return AppendLineText(buf, at, kComposeSize, text);
}

// FinishFileLine: the wait note (Windows, when the lock was not free at
// once) and the newline after the at bytes ComposeFileLine left in buf.
// Returns the line's length.
size_t FinishFileLine(char *buf, size_t at, long waited) {
    if (plat::kLogLineWaitNote && waited > 0) at = AppendWaitNote(buf, at, waited);
    return AppendRaw(buf, at, kComposeSize, "\n");
}

// ComposeFallbackLine: the fallback file's line for text into buf: date,
// time, the text (no thread, no short name) and on Windows always the wait
// note, then the newline. Returns its length.
size_t ComposeFallbackLine(char *buf, const char *stamp, const char *text, long waited) {
    size_t at = AppendRaw(buf, 0, kComposeSize, stamp);
    at = AppendLineText(buf, at, kComposeSize, text);
    if (plat::kLogLineWaitNote) at = AppendWaitNote(buf, at, waited);
    return AppendRaw(buf, at, kComposeSize, "\n");
}

// ComposeNotice: the fallback file's notice into buf: date and time, and
// the configured file with the reason it could not take the line. Returns
// its length.
size_t ComposeNotice(char *buf, const char *stamp, const char *path, const char *reason) {
    size_t at = AppendRaw(buf, 0, kComposeSize, stamp);
    at = AppendRaw(buf, at, kComposeSize, "Tessaryn failed to open the specified logfile [");
    at = AppendClean(buf, at, kComposeSize, path);
    at = AppendRaw(buf, at, kComposeSize, "], used default. Reason: ");
    at = AppendClean(buf, at, kComposeSize - 1, reason);
    return AppendRaw(buf, at, kComposeSize, "\n");
}

// ComposeSystemLogNotice: the notice that goes to the system log when the
// fallback file cannot take the line either: both files, both reasons (cut
// at the buffer's end). Returns its length.
size_t ComposeSystemLogNotice(char *buf, const char *path, const char *reason, const char *fallbackReason) {
    size_t at = AppendRaw(buf, 0, kComposeSize, "Tessaryn failed to open the specified logfile [");
    at = AppendClean(buf, at, kComposeSize, path);
    at = AppendRaw(buf, at, kComposeSize, "] and the default [");
    at = AppendClean(buf, at, kComposeSize, plat::kFallbackLog);
    at = AppendRaw(buf, at, kComposeSize, "], used the system log. Reason: ");
    at = AppendClean(buf, at, kComposeSize, reason);
    at = AppendRaw(buf, at, kComposeSize, "; ");
    return AppendClean(buf, at, kComposeSize, fallbackReason);
}

// LogElsewhere: the line could not go to the configured file (err): it
// goes to the fixed fallback file, preceded once per call by the notice;
// when that fails too, to the system log, preceded once per call by a
// notice of its own (the line itself only when it is not there already).
// buf is the caller's compose buffer.
void LogElsewhere(int err, const char *path, const char *stamp, const char *text, long waited, char *buf,
                  WorkStorage *pWS) {
    char reason[kReasonSize];
    plat::ErrorText(err, reason, sizeof reason);
    int fallbackErr = 0;
    if ((pWS->log.bLogOpenFailed & kNoticeInFallback) == 0) {
        fallbackErr = plat::AppendFile(plat::kFallbackLog, buf, ComposeNotice(buf, stamp, path, reason));
        if (fallbackErr == 0) pWS->log.bLogOpenFailed |= kNoticeInFallback;
    }
    if (fallbackErr == 0) {
        fallbackErr = plat::AppendFile(plat::kFallbackLog, buf, ComposeFallbackLine(buf, stamp, text, waited));
        if (fallbackErr == 0) return;
    }
    if ((pWS->log.bLogOpenFailed & kNoticeInSystemLog) == 0) {
        char fallbackReason[kReasonSize];
        plat::ErrorText(fallbackErr, fallbackReason, sizeof fallbackReason);
        ComposeSystemLogNotice(buf, path, reason, fallbackReason);
        plat::SystemLog(buf, pWS->set.lSysLogFacility, pWS->set.lSysLogPriority);
        pWS->log.bLogOpenFailed |= kNoticeInSystemLog;
    }
    if (pWS->set.lLogDestination != 3) SendLogMessage(text, pWS);
}

// NoteUnlockedLog: the notice, at most once a minute a process, that lines
// go into the file without its lock because the lock's mutex is not ours
// (why), written as a level-0 line of its own right after the line. Its
// text cannot be cycled away either: no cycle runs without that lock.
void NoteUnlockedLog(const char *why, const char *path, const char *stamp, char *buf, WorkStorage *pWS) {
    if (!NoticeDue(Notice::kLogLockUntrusted)) return;
    char notice[kMsgBufSize];
    JoinText(notice, sizeof notice,
             {"The log lock [", pWS->os.LogMutexName, "] is not used: ", why,
              "; lines are written without it and the log is not cycled"});
    if (pWS->set.lLogDestination == 3) SendLogMessage(notice, pWS);
    const size_t n = FinishFileLine(buf, ComposeFileLine(buf, stamp, notice, pWS), 0);
    const int err = plat::AppendFile(path, buf, n);
    if (err != 0) LogElsewhere(err, path, stamp, notice, 0, buf, pWS);
}

// WriteFileLine: one line of text into the log file at path, under the log
// lock; a line the file cannot take goes elsewhere (LogElsewhere). Without
// the lock, when its mutex is not ours, the line goes in all the same, and
// the notice that says so after it when one is due. The file is opened and
// checked before the lock and closed after it, so that the lock is held
// for the write alone; the append under the lock writes through that open
// only while the name still holds the file (a cycle renames it under the
// same lock), and opens the file anew otherwise. A close that fails (a
// write-back lost on a network file system) sends the line elsewhere too.
void WriteFileLine(const char *stamp, const char *path, const char *text, WorkStorage *pWS) {
    char buf[kComposeSize];
    const size_t head = ComposeFileLine(buf, stamp, text, pWS);
    plat::AheadFile file;
    (void)plat::OpenAhead(path, &file);  // a failure shows again in the append
    char why[kReasonSize];
    long waited = LockLogFile(pWS, path, why, sizeof why);
    const size_t n = FinishFileLine(buf, head, waited);
    const int err = plat::AppendOpened(&file, path, buf, n);
    if (err != 0) LogElsewhere(err, path, stamp, text, waited, buf, pWS);
    FreeLogFile(pWS);
    if (const int closeErr = plat::CloseAhead(&file); closeErr != 0 && err == 0) {
        waited = LockLogFile(pWS, path);
        LogElsewhere(closeErr, path, stamp, text, waited, buf, pWS);
        FreeLogFile(pWS);
    }
    if (why[0] != '\0') NoteUnlockedLog(why, path, stamp, buf, pWS);
}

// SystemLogNotice: the notice that the system log did not take a line
// (err) and that such lines go to file instead, into text (kTextMax + 1).
// Given at most once a minute per process: false when it is not due.
bool SystemLogNotice(int err, const char *file, char *text) {
    if (!NoticeDue(Notice::kSystemLogLost)) return false;
    char reason[kReasonSize];
    plat::ErrorText(err, reason, sizeof reason);
    JoinText(text, kTextMax + 1,
             {"Tessaryn could not send to the system log, lines it does not take go to [", file, "]. Reason: ", reason});
    return true;
}

// KeepInFallback: a line of SysLog=ONLY that the system log did not take
// (err) goes to the fixed fallback file, under the log lock, after the
// notice when one is due. Should that file fail too, nothing is left to
// take the line.
void KeepInFallback(int err, const char *stamp, const char *text, WorkStorage *pWS) {
    char notice[kTextMax + 1];
    const bool noticeDue = SystemLogNotice(err, plat::kFallbackLog, notice);
    char buf[kComposeSize];
    const long waited = LockLogFile(pWS, plat::kFallbackLog);
    if (noticeDue) plat::AppendFile(plat::kFallbackLog, buf, ComposeFallbackLine(buf, stamp, notice, waited));
    plat::AppendFile(plat::kFallbackLog, buf, ComposeFallbackLine(buf, stamp, text, waited));
    FreeLogFile(pWS);
}

// NoteSystemLogLost: with SysLog=BOTH, a line the system log did not take
// (err) is in the log file at path anyway; the notice that says so goes
// there ahead of it when one is due.
void NoteSystemLogLost(int err, const char *stamp, const char *path, WorkStorage *pWS) {
    char notice[kTextMax + 1];
    if (SystemLogNotice(err, path, notice)) WriteFileLine(stamp, path, notice, pWS);
}

}  // namespace

// LogData: writes one line when its level is 0 or the trace level reaches
// it, to the work storage's sink when it has one, else to the system log
// and/or the log file; one line is one append under
// the log lock. A line the file cannot take (a failed open, a failed or
// short write) goes to the fixed fallback file, preceded once per call by
// a notice, and failing that to the system log. The system log is never
// waited for: a line it does not take (its socket full, the daemon
// stopped, no /dev/log) is in the log file all the same, or with
// SysLog=ONLY goes to the fixed fallback file, after a notice given at
// most once a minute per process.
//
// Stack: LogData's frame holds the path, one compose buffer for each line
// in turn and, for a line that goes elsewhere, the two error texts, and
// for a line the system log did not take or one written without its lock,
// the notice's text: about 2.2 KB;
// the platform's append or system-log send below it takes well under 1 KB
// more. Agent threads may have small stacks: nothing here may
// grow with the text.
void LogData(int level, const char *text, WorkStorage *pWS) {
    if (pWS == nullptr) return;
    if (text == nullptr) text = "";
    if (level > 0 && pWS->set.lTraceLevel < level) return;
    if (pWS->log.pLogSink != nullptr) {
        pWS->log.pLogSink->Line(level, text);
        return;
    }
    // What the system log does not take is kept in a file.
    int systemLogErr = 0;
    if (pWS->set.lLogDestination == 2 || pWS->set.lLogDestination == 3) {
        systemLogErr = SendLogMessage(text, pWS);
        if (pWS->set.lLogDestination == 2 && systemLogErr == 0) return;
    }

    std::tm tm{};
    plat::LocalTime(&tm);
    char stamp[kStampSize];
    size_t at = AppendDate(stamp, sizeof stamp, tm);
    at = AppendRaw(stamp, at, sizeof stamp, "|");
    at = AppendDecimal(stamp, at, sizeof stamp, tm.tm_hour, 2, '0');
    at = AppendRaw(stamp, at, sizeof stamp, ":");
    at = AppendDecimal(stamp, at, sizeof stamp, tm.tm_min, 2, '0');
    at = AppendRaw(stamp, at, sizeof stamp, ":");
    at = AppendDecimal(stamp, at, sizeof stamp, tm.tm_sec, 2, '0');
    AppendRaw(stamp, at, sizeof stamp, "|");
    if (pWS->set.lLogDestination == 2) {
        KeepInFallback(systemLogErr, stamp, text, pWS);
        return;
    }

    char path[kPathBufSize];
    GenerateLogFileName(path, pWS);
    if (systemLogErr != 0) NoteSystemLogLost(systemLogErr, stamp, path, pWS);
    WriteFileLine(stamp, path, text, pWS);
}

// LogFmt: formats into MsgBuf (cut at 255 characters) and logs the result.
void LogFmt(int level, WorkStorage *pWS, const char *fmt, ...) {
    if (pWS == nullptr) return;
    if (level > 0 && pWS->set.lTraceLevel < level) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(pWS->scratch.MsgBuf, sizeof pWS->scratch.MsgBuf, fmt, ap);
    va_end(ap);
    LogData(level, pWS->scratch.MsgBuf, pWS);
}

// LogRefusal: kept in the verdict while the chain holds its lines, else
// formatted and written as LogFmt does.
void LogRefusal(WorkStorage *pWS, const char *fmt, ...) {
    if (pWS == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(pWS->scratch.MsgBuf, sizeof pWS->scratch.MsgBuf, fmt, ap);
    va_end(ap);
    if (pWS->verdict.bHeld) {
        VerdictLine(&pWS->verdict, "%s", pWS->scratch.MsgBuf);
        return;
    }
    LogData(0, pWS->scratch.MsgBuf, pWS);
}
