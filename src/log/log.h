// The log writer: every line of the exit passes through LogData, which
// tests the level, routes to the system log and appends to the log file.
#pragma once

#include "core/records.h"

// LogSink: where the lines of a work storage go instead of the log file and
// the system log, for the programs that read configuration the way the exit
// does (the check tool's report, the tests' captures). A line reaches it
// after the level test, as the exit's own text, not yet escaped; no lock is
// taken and no file is touched. The exit itself never sets one.
class LogSink {
public:
    virtual void Line(int level, const char *text) = 0;

protected:
    ~LogSink() = default;
};

void LogData(int level, const char *text, WorkStorage *pWS);
// Formats into MsgBuf (bounded, cut at 255 characters) and logs it.
void LogFmt(int level, WorkStorage *pWS, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// LogRefusal: a level-0 line that says why a call is refused. While the
// decision chain holds the verdict's lines (pWS->verdict.bHeld) it is kept
// there and the chain writes it with its answer; a filter or reader run on
// its own (the check tool, a test) writes it at once.
void LogRefusal(WorkStorage *pWS, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// The full path of the active log file into out (kPathBufSize characters).
char *GenerateLogFileName(char *out, WorkStorage *pWS);
// One line to the system log, without date, time or thread, never waiting
// for it. 0 when the system log took the line, else the system's error code.
int SendLogMessage(const char *text, WorkStorage *pWS);
// Cycles the log file by size, once per call.
int HandleCycleFiles(WorkStorage *pWS);
// Shifts the numbered log files one up, the oldest deleted: 0; 1 when it
// stopped rather than replace a file (after its notice).
int CycleFiles(WorkStorage *pWS);
// The size of a file in bytes, or -1 when it cannot be opened or examined.
long getFileSize(const char *path, WorkStorage *pWS);
// Sizes of _Lsplitpath's outputs (characters including the terminator).
enum { kSplitDriveSize = 3, kSplitDirSize = 256, kSplitNameSize = 128, kSplitExtSize = 33 };
// Splits a path into drive ("C:" or ""), directory (with its last '/' or
// '\'), name and extension (with its dot); each output filled only when
// given, cut to its size.
void _Lsplitpath(const char *path, char *drive, char *dir, char *name, char *ext);
