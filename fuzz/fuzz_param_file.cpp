// A whole parameter file through ProcessData, read by the exit's own line
// reader (lines of at most 399 characters, a longer line going on as the
// next one), skipping empty lines and comments as the exit does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "config/lines.h"
#include "checks/checks.h"
#include "config/config.h"
#include "core/text.h"
#include "exit/exit.h"
#include "limit/limit.h"
#include "log/log.h"
#include "log/names.h"
#include "platform/platform.h"
#include "param_storage.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    auto ws = std::make_unique<WorkStorage>();
    PrepareForParameters(ws.get(), "/tmp/tsrn-fuzz");
    CopyText(ws->set.Users, sizeof ws->set.Users, "scyuser");
    ws->call.lExitParmsVersion = 6;
    ws->call.lExitReason = MQXR_INIT;
    ws->read.bFirstReading = 1;
    // Through a file of the system, as the exit reads (the sandbox's /tmp).
    constexpr const char *kFile = "/tmp/tsrn-fuzz-param.ini";
    if (!sandbox::WriteFile(kFile, std::string(reinterpret_cast<const char *>(data), size))) return 0;
    plat::ConfigFile file;
    int err = 0;
    if (!plat::OpenConfigFile(kFile, &file, &err)) return 0;
    ConfigLines in(&file);
    char line[kLineMax + 1];
    while (in.Next(line) && !in.holdsNul) {
        if (line[0] == '\0' || line[0] == '#') continue;
        const ReadResult rc = ProcessData(line, ws.get());
        if (rc != ReadResult::kGoOn && rc != ReadResult::kRefused) __builtin_trap();
    }
    if (in.failed) __builtin_trap();
    plat::CloseConfigFile(&file);
    if (ws->set.lCONCount < 0 || ws->set.lCONCount > kConListMax) __builtin_trap();
    if (ws->set.lSSLCount < 0 || ws->set.lSSLCount > kSSLListMax) __builtin_trap();
    for (const char *list : {ws->set.Users, ws->set.BlockUsers, ws->set.Patterns, ws->set.PartnerName})
        if (std::memchr(list, '\0', kListSize) == nullptr) __builtin_trap();
    return 0;
}
