/*
 * Checks the sink and the trace level before formatting, so a suppressed line leaves the call's
 * MsgBuf as it was.
 */
#include "core/sink.h"

#include <cstdarg>
#include <cstdio>

void SinkLine(int level, WorkStorage *pWS, const char *fmt, ...) {
    if (pWS == nullptr || pWS->log.pLineSink == nullptr) return;
    if (level > 0 && pWS->set.lTraceLevel < level) return;
    va_list ap;
    va_start(ap, fmt);
    // No argument may point into MsgBuf, which is being overwritten here.
    std::vsnprintf(pWS->scratch.MsgBuf, sizeof pWS->scratch.MsgBuf, fmt, ap);
    va_end(ap);
    pWS->log.pLineSink(level, pWS->scratch.MsgBuf, pWS);
}
