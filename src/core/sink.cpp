#include "core/sink.h"

#include <cstdarg>
#include <cstdio>

void SinkLine(int level, WorkStorage *pWS, const char *fmt, ...) {
    if (pWS == nullptr || pWS->pLineSink == nullptr) return;
    if (level > 0 && pWS->lTraceLevel < level) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(pWS->MsgBuf, sizeof pWS->MsgBuf, fmt, ap);
    va_end(ap);
    pWS->pLineSink(level, pWS->MsgBuf, pWS);
}
