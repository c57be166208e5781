// The cross-process locks of a queue manager: the table-wide and channel
// locks of the channel table, the log lock around each append and the
// rename lock of log cycling. They stand above the platform layer and
// below both the log writer and the channel table, so that neither calls
// the other. A failed lock lets its section run unlocked.
#pragma once

#include "core/records.h"

// The log file's lock around one append. Returns the milliseconds waited
// (the Windows build reports them in the line). Writes no log line.
long LockLogFile(WorkStorage *pWS, const char *logPath);
void FreeLogFile(WorkStorage *pWS);
