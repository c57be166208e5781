// A work storage as one call of the exit has it when it reads its parameter
// lines: the settings before any configuration, queue manager QM1, channel
// APP1.SVRCONN, the placeholder pattern list, every line in effect, and its
// log in a folder of the caller's. Shared by the fuzzers and the benchmark.
#pragma once

#include <sys/stat.h>

#include <string>

#include "checks/checks.h"
#include "config/config.h"
#include "core/text.h"
#include "exit/exit.h"
#include "limit/limit.h"
#include "log/log.h"
#include "log/names.h"
#include "platform/platform.h"

inline void PrepareForParameters(WorkStorage *ws, const char *logDir) {
    InitEmerg(ws);
    ResetSettings(ws);
    mkdir(logDir, 0755);
    CopyText(ws->LogPath, sizeof ws->LogPath, (std::string(logDir) + "/").c_str());
    CopyText(ws->QMgrName, sizeof ws->QMgrName, "QM1");
    CopyText(ws->QMgrShortName, sizeof ws->QMgrShortName, "QM1");
    CopyText(ws->ChannelName, sizeof ws->ChannelName, "APP1.SVRCONN");
    CopyText(ws->Patterns, sizeof ws->Patterns, "NONE;");
    ws->bQMgrMatch = 1;
    ws->bApply = 1;
}
