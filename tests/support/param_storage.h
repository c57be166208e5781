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
    CopyText(ws->set.LogPath, sizeof ws->set.LogPath, (std::string(logDir) + "/").c_str());
    CopyText(ws->call.QMgrName, sizeof ws->call.QMgrName, "QM1");
    CopyText(ws->set.QMgrShortName, sizeof ws->set.QMgrShortName, "QM1");
    CopyText(ws->call.ChannelName, sizeof ws->call.ChannelName, "APP1.SVRCONN");
    CopyText(ws->set.Patterns, sizeof ws->set.Patterns, "NONE;");
    ws->read.bQMgrMatch = 1;
    ws->read.bApply = 1;
}
