// Log cycling by size: once per call the active log file is measured, and
// when it has grown past LogSize= the numbered copies are shifted one up
// (the oldest deleted) and the next line starts a new active file. The
// test and the shift run only under the rename lock: a call that cannot
// take it leaves the file to grow rather than cycle beside another. The
// rename of the active file also runs under the log lock, so no line is
// appended while it gets its new name. Missing numbers leave gaps that
// later cycles close; a cycle never replaces a file: it stops before a
// name that is not a regular file of this user and at the first delete or
// rename that fails, and renames only onto free names.
#include <cstdio>
#include <cstring>

#include "core/text.h"
#include "locks/locks.h"
#include "log/audit.h"
#include "log/log.h"
#include "log/notice.h"
#include "platform/platform.h"

namespace {

// Copies text[from, to) into out (size bytes, cut, terminated), when given.
void Part(char *out, size_t size, const char *from, const char *to) {
    if (out == nullptr || size == 0) return;
    size_t n = static_cast<size_t>(to - from);
    if (n > size - 1) n = size - 1;
    std::memcpy(out, from, n);
    out[n] = '\0';
}

// The n-th numbered file: drive, directory, base, number, extension. Its
// parts come from a path of at most 255 characters with "001" in it, so
// every name fits; the buffer is larger only so no cut is possible.
constexpr size_t kNumberedSize = kSplitDriveSize + kSplitDirSize + kSplitNameSize + kSplitExtSize + 24;
void Numbered(char *out, const char *drive, const char *dir, const char *base, long n, const char *ext) {
    std::snprintf(out, kNumberedSize, "%s%s%s%03ld%s", drive, dir, base, n, ext);
}

// The active log file and the active records' file beside it, and the
// names number 2 gives them; a file marked absent is not moved.
struct ActivePair {
    const char *log, *logTo;
    bool logPresent;
    const char *records, *recordsTo;
    bool recordsPresent;
    int recordsErr;  // the records' rename: 0 or its error
};

// RenamePair: renames the present files of p, the records' file first.
// Returns the log's answer (0 when it is absent).
int RenamePair(ActivePair *p) {
    p->recordsErr = p->recordsPresent ? plat::RenameNoReplace(p->records, p->recordsTo) : 0;
    return p->logPresent ? plat::RenameNoReplace(p->log, p->logTo) : 0;
}

// RenameActive: the active files get number 2 under the log lock, so no
// line or record is appended to them meanwhile. Returns 0 or the log's
// rename's error (the records' in p->recordsErr).
int RenameActive(ActivePair *p, WorkStorage *pWS) {
    p->recordsErr = 0;
    return RenameUnderLogLock(pWS, p->log, p->logTo, p->recordsPresent ? p->records : nullptr, p->recordsTo,
                              &p->recordsErr);
}

// NoteCycleStopped: the cycle stopped at the file at path; what says why
// (with the reason of err). Written at level 0 at most once a minute per
// process, else at level 8, so that a trace shows every stop.
void NoteCycleStopped(const char *path, const char *what, int err, WorkStorage *pWS) {
    const int level = NoticeDue(Notice::kCycleStopped) ? 0 : 8;
    if (level > 0 && pWS->set.lTraceLevel < level) return;
    char reason[128];
    LogFmt(level, pWS, "Log cycle stopped at [%s]: %s (%s); no file is replaced, the log grows past LogSize", path,
           what, plat::ErrorText(err, reason, sizeof reason));
}

// NoteNoRenameLock: a call found the log past LogSize but does not hold
// the rename lock (rc the take's outcome), so it does not cycle. Written
// at level 0 at most once a minute per process, else at level 8.
void NoteNoRenameLock(int rc, const char *active, WorkStorage *pWS) {
    const bool due = NoticeDue(Notice::kNoRenameLock);
    if (!due && pWS->set.lTraceLevel < 8) return;
    const int level = due ? 0 : 8;
    if (kRenameLockNotMadeText != nullptr && rc == kLockRefused) LogData(level, kRenameLockNotMadeText, pWS);
    LogFmt(level, pWS, "Log file [%s] not cycled: the rename lock is not held, so the log grows past LogSize", active);
}

// The numbered files of one cycle: the parts of their names.
struct Numbering {
    char drive[kSplitDriveSize], dir[kSplitDirSize], base[kSplitNameSize], ext[kSplitExtSize];
    long count;
    void Name(char *out, long n) const { Numbered(out, drive, dir, base, n, ext); }
};

// FirstNotOurs: looks at the names from the oldest number down to the
// active file, in the order the shift takes them, and marks in present[n]
// which hold a file. Returns 0 when every present one is a regular file
// of this user; else the look's answer for the first that is not, whose
// number goes into *at.
int FirstNotOurs(const Numbering &f, bool *present, long *at) {
    for (long n = f.count; n >= 1; --n) {
        char name[kNumberedSize];
        f.Name(name, n);
        const int look = plat::LookAtOwnFile(name);
        present[n] = look != plat::kErrNotFound;
        if (look != 0 && look != plat::kErrNotFound) {
            *at = n;
            return look;
        }
    }
    return 0;
}

}  // namespace

void _Lsplitpath(const char *path, char *drive, char *dir, char *name, char *ext) {
    if (path == nullptr) path = "";
    const char *rest = path;
    if (path[0] != '\0' && path[1] == ':') rest = path + 2;
    Part(drive, kSplitDriveSize, path, rest);
    const char *end = std::strchr(rest, ':');
    if (end == nullptr) end = rest + std::strlen(rest);
    const char *slash = nullptr;  // the last '/' or '\' before end
    for (const char *p = rest; p < end; ++p)
        if (*p == '/' || *p == '\\') slash = p;
    const char *nameStart = slash ? slash + 1 : rest;
    const char *dot = nullptr;
    for (const char *p = nameStart; p < end; ++p)
        if (*p == '.') dot = p;
    const char *extStart = dot ? dot : end;
    Part(dir, kSplitDirSize, rest, nameStart);
    Part(name, kSplitNameSize, nameStart, extStart);
    Part(ext, kSplitExtSize, extStart, extStart + std::strlen(extStart));
}

long getFileSize(const char *path, WorkStorage *) { return static_cast<long>(plat::FileSize(path)); }

// CycleFiles: shifts the numbered files one up, the oldest deleted, the
// active file last. Returns 0; 1 when it stopped before a name that is not
// a regular file of this user or at a delete or rename that failed (after
// its notice), having replaced nothing.
int CycleFiles(WorkStorage *pWS) {
    if (pWS->set.bNoLogCycle == 1) return 0;
    char active[kPathBufSize];
    GenerateLogFileName(active, pWS);
    Numbering f;
    _Lsplitpath(active, f.drive, f.dir, f.base, f.ext);
    const size_t len = std::strlen(f.base);
    f.base[len >= 3 ? len - 3 : 0] = '\0';  // the "001"
    f.count = pWS->set.lLogCount < 1 ? 1 : pWS->set.lLogCount > 99 ? 99 : pWS->set.lLogCount;
    LogFmt(8, pWS, "CycleFiles: File info is drive[%s] path[%s] prefix [%s]", f.drive, f.dir, f.base);

    // Nothing is moved unless every file to move is ours: a cycle that
    // would stop part way would only delete the oldest copy, call by call.
    // The records' files beside the log's shift with them, by the same rules.
    char recordsActive[kPathBufSize];
    const bool records = AuditFileName(recordsActive, active, pWS);
    Numbering fr = f;
    CopyText(fr.ext, sizeof fr.ext, ".jsonl");
    bool present[100] = {}, presentRecords[100] = {};
    long at = 0;
    int look = FirstNotOurs(f, present, &at);
    const Numbering *stoppedAt = &f;
    if (look == 0 && records) {
        look = FirstNotOurs(fr, presentRecords, &at);
        stoppedAt = &fr;
    }
    if (look != 0) {
        char name[kNumberedSize];
        stoppedAt->Name(name, at);
        NoteCycleStopped(name, "not a regular file of this user", look, pWS);
        return 1;
    }
    // Nor is anything moved when the active file's lock is not ours: its
    // rename, the last step, would stop the cycle after the oldest copy is gone.
    char why[128];
    if (!LogLockIsOurs(pWS, active, why, sizeof why)) {
        NoteCycleStopped(active, "not moved", plat::kLockNotOurs, pWS);
        return 1;
    }

    char oldest[kNumberedSize];
    f.Name(oldest, f.count);
    LogFmt(8, pWS, "CycleFiles: File to delete [%s]", oldest);
    const int removed = present[f.count] ? plat::RemoveFile(oldest) : plat::kErrNotFound;
    LogData(8, removed == 0 ? "File removed." : "File was not removed.", pWS);
    if (removed != 0 && removed != plat::kErrNotFound) {
        NoteCycleStopped(oldest, "not removed", removed, pWS);
        return 1;
    }
    if (presentRecords[f.count]) {
        fr.Name(oldest, f.count);
        if (const int err = plat::RemoveFile(oldest); err != 0 && err != plat::kErrNotFound) {
            NoteCycleStopped(oldest, "not removed", err, pWS);
            return 1;
        }
    }

    for (long n = f.count; n >= 2; --n) {
        if (!present[n - 1] && !presentRecords[n - 1]) continue;  // a gap: nothing to move
        char to[kNumberedSize], from[kNumberedSize], recordsTo[kNumberedSize], recordsFrom[kNumberedSize];
        f.Name(to, n);
        f.Name(from, n - 1);
        fr.Name(recordsTo, n);
        fr.Name(recordsFrom, n - 1);
        ActivePair pair{from, to, present[n - 1], recordsFrom, recordsTo, presentRecords[n - 1], 0};
        const int err = n == 2 ? RenameActive(&pair, pWS) : RenamePair(&pair);
        if (pair.recordsErr != 0 && pair.recordsErr != plat::kErrNotFound) {
            char what[kSplitNameSize + kSplitExtSize + 32];
            std::snprintf(what, sizeof what, "not renamed to %s%03d%s", fr.base, static_cast<int>(n), fr.ext);
            NoteCycleStopped(recordsFrom, what, pair.recordsErr, pWS);
            return 1;
        }
        if (!present[n - 1]) continue;
        if (err == 0) {
            LogFmt(8, pWS, "CycleFiles: File renamed [%s%03d%s]", f.base, static_cast<int>(n - 1), f.ext);
        } else if (err != plat::kErrNotFound) {
            char what[kSplitNameSize + kSplitExtSize + 32];
            std::snprintf(what, sizeof what, "not renamed to %s%03d%s", f.base, static_cast<int>(n), f.ext);
            NoteCycleStopped(from, what, err, pWS);
            return 1;
        }
    }
    return 0;
}

namespace {

// CycleSize: the size that decides a cycle: the active log file's, or with
// audit records the records' file's when that is larger, so that records
// of channels that write few lines cannot grow without end.
long CycleSize(const char *active, WorkStorage *pWS) {
    long size = getFileSize(active, pWS);
    char records[kPathBufSize];
    if (pWS->set.bAuditRecords == 1 && AuditFileName(records, active, pWS)) {
        const long recordsSize = getFileSize(records, pWS);
        if (recordsSize > size) size = recordsSize;
    }
    return size;
}

}  // namespace

int HandleCycleFiles(WorkStorage *pWS) {
    LogData(8, "HandleCycleFiles() Entered", pWS);
    char active[kPathBufSize];
    GenerateLogFileName(active, pWS);
    long size = CycleSize(active, pWS);
    LogFmt(8, pWS, "  File size of %s is %ld (limit %ld)", active, size, pWS->set.lLogSize);
    if (size > pWS->set.lLogSize) {
        // Without the rename lock no call cycles: two shifting at once
        // would move files under each other and lose their lines. Why the
        // lock is not held is said at level 0 only with the notice that
        // follows, not on every call while the log stays past LogSize.
        const int rc = LockRenameSemSaying(pWS, NoticeIsDue(Notice::kNoRenameLock) ? 0 : 8);
        if (rc != kLockDone) {
            NoteNoRenameLock(rc, active, pWS);
        } else {
            // Another process may have cycled meanwhile.
            size = CycleSize(active, pWS);
            LogFmt(8, pWS, "  File size of %s is %ld (limit %ld)", active, size, pWS->set.lLogSize);
            if (size > pWS->set.lLogSize) {
                LogData(8, "  Cycle of logfiles is required.", pWS);
                if (CycleFiles(pWS) == 0) LogData(8, "  LogFiles was changed.", pWS);
            } else {
                LogData(8, "  LogFile change was done by another thread.", pWS);
            }
            FreeRenameSem(pWS);
        }
    }
    LogData(8, "HandleCycleFiles() Done", pWS);
    return 0;
}
