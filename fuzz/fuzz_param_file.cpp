// A whole parameter file through ProcessData, split into lines of at most
// 399 characters the way the file reader splits them (a longer line goes on
// as the next one), skipping empty lines and comments.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "exit/tessaryn.h"

namespace {

constexpr size_t kLineMax = 399;

void Prepare(WorkStorage *ws) {
    InitEmerg(ws);
    ResetSettings(ws);
    mkdir("/tmp/tsrn-fuzz", 0755);
    CopyText(ws->LogPath, sizeof ws->LogPath, "/tmp/tsrn-fuzz/");
    CopyText(ws->QMgrName, sizeof ws->QMgrName, "QM1");
    CopyText(ws->QMgrShortName, sizeof ws->QMgrShortName, "QM1");
    CopyText(ws->ChannelName, sizeof ws->ChannelName, "APP1.SVRCONN");
    CopyText(ws->Patterns, sizeof ws->Patterns, "NONE;");
    CopyText(ws->Users, sizeof ws->Users, "scyuser");
    ws->lExitParmsVersion = 6;
    ws->lExitReason = MQXR_INIT;
    ws->bQMgrMatch = 1;
    ws->bApply = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto ws = std::make_unique<WorkStorage>();
    Prepare(ws.get());
    const char *p = reinterpret_cast<const char *>(data);
    const char *end = p + size;
    while (p < end) {
        size_t n = 0;
        while (p + n < end && n < kLineMax && p[n] != '\n') ++n;
        char line[kLineMax + 1];
        std::memcpy(line, p, n);
        line[n] = '\0';
        p += n;
        if (p < end && *p == '\n') ++p;
        if (line[0] == '\0' || line[0] == '#') continue;
        int rc = ProcessData(line, ws.get());
        if (rc != 1 && rc != 2) __builtin_trap();
    }
    if (ws->lCONCount < 0 || ws->lCONCount > kConListMax) __builtin_trap();
    if (ws->lSSLCount < 0 || ws->lSSLCount > kSSLListMax) __builtin_trap();
    for (const char *list : {ws->Users, ws->BlockUsers, ws->Patterns, ws->PartnerName})
        if (std::memchr(list, '\0', kListSize) == nullptr) __builtin_trap();
    return 0;
}
