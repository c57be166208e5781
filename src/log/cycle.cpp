// Log cycling by size: once per call the active log file is measured, and
// when it has grown past LogSize= the numbered copies are shifted one up
// (the oldest deleted) and the next line starts a new active file. The
// test and the shift run under the rename lock; the rename of the active
// file also under the log lock, so no line is appended while it gets its
// new name. A failed delete or rename leaves a gap that later cycles close.
#include <cstdio>
#include <cstring>

#include "core/text.h"
#include "locks/locks.h"
#include "log/log.h"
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

// RenameActive: the active file gets number 2 under the log lock, so no
// line is appended to it meanwhile. Returns whether the rename worked.
bool RenameActive(const char *active, const char *to, WorkStorage *pWS) {
    if (plat::kWindows) {
        // A log lock that is not ours would let lines go in during the
        // rename: the active file is not moved (the log grows instead).
        char why[128];
        const long waited = LockLogFile(pWS, active, why, sizeof why);
        const bool ok = why[0] == '\0' && std::rename(active, to) == 0;
        FreeLogFile(pWS);
        LogFmt(2, pWS, "CycleFiles: Waited %d ms to take control of mutex %s", static_cast<int>(waited), active);
        return ok;
    }
    // Up to 101 attempts; one that finds the set not ours ends them.
    int failed = 0;
    int rc = LockLogSem(pWS);
    while (rc == kLockFailed && failed < 100) {
        ++failed;
        rc = LockLogSem(pWS);
    }
    const bool ok = std::rename(active, to) == 0;
    FreeLogSem(pWS);
    LogFmt(2, pWS, "CycleFiles: Waited %d to take control of \"LogLock\"", failed);
    return ok;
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

int CycleFiles(WorkStorage *pWS) {
    if (pWS->bNoLogCycle == 1) return 0;
    char active[kPathBufSize];
    GenerateLogFileName(active, pWS);
    char drive[kSplitDriveSize], dir[kSplitDirSize], base[kSplitNameSize], ext[kSplitExtSize];
    _Lsplitpath(active, drive, dir, base, ext);
    const size_t len = std::strlen(base);
    base[len >= 3 ? len - 3 : 0] = '\0';  // the "001"
    LogFmt(8, pWS, "CycleFiles: File info is drive[%s] path[%s] prefix [%s]", drive, dir, base);

    char oldest[kNumberedSize];
    Numbered(oldest, drive, dir, base, pWS->lLogCount, ext);
    LogFmt(8, pWS, "CycleFiles: File to delete [%s]", oldest);
    LogData(8, std::remove(oldest) == 0 ? "File removed." : "File was not removed.", pWS);

    for (long n = pWS->lLogCount; n >= 2; --n) {
        char to[kNumberedSize], from[kNumberedSize];
        Numbered(to, drive, dir, base, n, ext);
        Numbered(from, drive, dir, base, n - 1, ext);
        const bool ok = n == 2 ? RenameActive(from, to, pWS) : std::rename(from, to) == 0;
        if (ok) LogFmt(8, pWS, "CycleFiles: File renamed [%s%03d%s]", base, static_cast<int>(n - 1), ext);
    }
    return 0;
}

int HandleCycleFiles(WorkStorage *pWS) {
    LogData(8, "HandleCycleFiles() Entered", pWS);
    char active[kPathBufSize];
    GenerateLogFileName(active, pWS);
    long size = getFileSize(active, pWS);
    LogFmt(8, pWS, "  File size of %s is %ld (limit %ld)", active, size, pWS->lLogSize);
    if (size > pWS->lLogSize) {
        if (LockRenameSem(pWS) != kLockDone && plat::kWindows) {
            LogData(0, "Failed to create MUTEX-Rename", pWS);
        } else {
            // Another process may have cycled meanwhile.
            size = getFileSize(active, pWS);
            LogFmt(8, pWS, "  File size of %s is %ld (limit %ld)", active, size, pWS->lLogSize);
            if (size > pWS->lLogSize) {
                LogData(8, "  Cycle of logfiles is required.", pWS);
                CycleFiles(pWS);
                LogData(8, "  LogFiles was changed.", pWS);
            } else {
                LogData(8, "  LogFile change was done by another thread.", pWS);
            }
            FreeRenameSem(pWS);
        }
    }
    LogData(8, "HandleCycleFiles() Done", pWS);
    return 0;
}
