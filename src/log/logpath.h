// Where the log file's folder and name meet, which the two systems write
// differently (log/logpath_posix.cpp, log/logpath_win32.cpp).
#pragma once

#include "core/records.h"

// JoinLogPath: the log file's full path into out (kPathBufSize): the
// configured folder (on Windows after its drive), one separator, then
// base and tail, the file's name. Cut at the buffer's end.
void JoinLogPath(char *out, const WorkStorage *pWS, const char *base, const char *tail);
