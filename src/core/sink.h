// Lines of the layers below the log writer (the lock set): formatted into
// MsgBuf like every other line and handed to the work storage's sink.
#pragma once

#include "core/records.h"

// Formats into MsgBuf (cut at 255 characters) and hands the line on, when
// its level is 0 or the trace level reaches it and a sink is installed.
void SinkLine(int level, WorkStorage *pWS, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
