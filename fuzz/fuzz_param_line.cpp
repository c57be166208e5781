// One parameter line into ProcessData, on a work storage as the file reader
// has it. The first byte of the input chooses the scope, the exit reason and
// the MQCXP version, so every branch is reachable; the rest is the line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "checks/checks.h"
#include "config/config.h"
#include "core/text.h"
#include "exit/exit.h"
#include "limit/limit.h"
#include "log/log.h"
#include "log/names.h"
#include "platform/platform.h"
#include "param_storage.h"

namespace {

void Prepare(WorkStorage *ws, uint8_t mode) {
    PrepareForParameters(ws, "/tmp/tsrn-fuzz");
    if (mode & 16) CopyText(ws->set.Patterns, sizeof ws->set.Patterns, "10.1.*;");
    CopyText(ws->set.Users, sizeof ws->set.Users, (mode & 32) ? "scyuser" : "");
    ws->call.lExitParmsVersion = (mode & 1) ? 6 : 5;
    ws->call.lExitReason = (mode & 2) ? MQXR_INIT : MQXR_SEC_MSG;
    ws->read.bFirstReading = (mode & 2) ? 1 : 0;
    ws->read.bQMgrMatch = (mode & 4) ? 0 : 1;
    ws->read.bApply = (mode & 8) ? 0 : 1;
    ws->set.lTraceLevel = (mode & 64) ? 3 : 0;
    ws->set.bUseridAnyCase = (mode & 128) ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    auto ws = std::make_unique<WorkStorage>();
    Prepare(ws.get(), data[0]);
    // The line in a buffer of exactly its size, so any read past the
    // terminator is caught.
    std::unique_ptr<char[]> line(new char[size]);
    std::memcpy(line.get(), data + 1, size - 1);
    line[size - 1] = '\0';
    const ReadResult rc = ProcessData(line.get(), ws.get());
    if (rc != ReadResult::kGoOn && rc != ReadResult::kRefused) __builtin_trap();
    if (ws->set.lCONCount < 0 || ws->set.lCONCount > kConListMax) __builtin_trap();
    if (ws->set.lSSLCount < 0 || ws->set.lSSLCount > kSSLListMax) __builtin_trap();
    if (std::memchr(ws->set.Users, '\0', sizeof ws->set.Users) == nullptr) __builtin_trap();
    if (std::memchr(ws->set.Patterns, '\0', sizeof ws->set.Patterns) == nullptr) __builtin_trap();
    return 0;
}
