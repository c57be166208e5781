// Fuzzes the readers of the queue manager's own files: the input becomes
// /var/mqm/mqs.ini (first part) and the qm.ini it leads to (second part,
// after a NUL byte), then both readers run as at MQXR_INIT with full trace.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "checks/checks.h"
#include "config/config.h"
#include "core/text.h"
#include "exit/exit.h"
#include "limit/limit.h"
#include "log/log.h"
#include "log/names.h"
#include "platform/platform.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t cut = input.find('\0');
    std::string mqs = input.substr(0, cut);
    std::string qm = cut == std::string::npos ? std::string() : input.substr(cut + 1);

    auto ws = std::make_unique<WorkStorage>();
    auto state = std::make_unique<ExitInstanceState>();
    std::memset(state.get(), 0, sizeof *state);
    InitEmerg(ws.get());
    ws->call.lExitReason = MQXR_INIT;
    ws->set.lTraceLevel = 8;
    ws->set.bNoLogCycle = 1;
    CopyText(ws->set.LogPath, sizeof ws->set.LogPath, "/tmp/");
    CopyText(ws->call.QMgrName, sizeof ws->call.QMgrName, "QM1");

    sandbox::WriteFile("/var/mqm/mqs.ini", mqs);
    if (ProcessMQSiniFile(ws->call.QMgrName, ws.get(), state.get()) == ReadResult::kGoOn) {
        // Wherever the stanza points, the qm.ini is placed only under /tmp
        // or /var/mqm; elsewhere the reader meets a missing file.
        std::string path = ws->found.QMgrDataPath[0] ? std::string(ws->found.QMgrDataPath)
                                               : std::string(ws->found.QMgrPrefix) + "/qmgrs/" + ws->found.QMgrDirectory;
        if ((path.rfind("/var/mqm/", 0) == 0 || path.rfind("/tmp/", 0) == 0) && path.find("..") == std::string::npos &&
            path.size() < 200)
            sandbox::WriteFile(path + "/qm.ini", qm);
        ProcessMQSiniFile_qm_ini(ws->call.QMgrName, ws.get(), state.get());
    }
    std::remove("/tmp/Tessaryn.log");
    return 0;
}
