// The directory of the loaded exit module (Windows), where its parameter
// file and log are.
#include <cstring>

#include "config/config.h"
#include "log/log.h"
#include "platform/win32.h"

namespace {

// NotInCodePage: the module's path holds a character that the narrow calls'
// code page cannot hold, so every file found through it (the parameter
// file, the log, the keeper) would be another one: no directory.
ReadResult NotInCodePage(WorkStorage *pWS) {
    pWS->found.bModuleDirUnusable = kModuleDirNotInCodePage;
    pWS->found.lModuleDirLength = 0;
    pWS->found.IniFilePath[0] = '\0';
    return ReadResult::kRefused;
}

}  // namespace

// GetModuleDirectory: the directory of the loaded exit module (named by
// SecurityExitName; with no name, or a name of no loaded module, this module
// itself) into IniFilePath. kGoOn, or kRefused when no directory can be
// had (bModuleDirUnusable says why; the caller writes the refusal).
ReadResult GetModuleDirectory(WorkStorage *pWS) {
    // Room for any directory IniFilePath can hold and more, so that a cut
    // answer always means "too long".
    char path[1024];
    bool found = false;
    long len = plat::ModuleFileName(pWS->call.SecurityExitName, path, sizeof path, &found);
    if (len == plat::kNameNotInCodePage) return NotInCodePage(pWS);
    if (len < 0) return ReadResult::kRefused;
    if (!found) {
        // The name in the channel definition is cut at its first blank
        // ("C:\Program Files\..." gives "C:\Program"), so it may name no
        // loaded module. The agent program's own directory holds no rules
        // of ours, and a parameter file missing there would let every
        // connection in on SCYDATA alone: this module is found by its own
        // address instead, which is always the module running.
        LogData(0, "GetModuleHandle returns NULL", pWS);
        len = plat::ModuleFileName(nullptr, path, sizeof path, &found);
        if (len == plat::kNameNotInCodePage) return NotInCodePage(pWS);
        if (!found) {
            pWS->found.bModuleDirUnusable = kModuleDirNone;
            pWS->found.lModuleDirLength = 0;
            pWS->found.IniFilePath[0] = '\0';
            return ReadResult::kRefused;
        }
    }
    const bool cut = len >= static_cast<long>(sizeof path);
    if (pWS->set.lTraceLevel > 7) LogFmt(8, pWS, "GetModuleFileName returns %s and length %d", path, static_cast<int>(len));
    char *slash = std::strrchr(path, '\\');
    const size_t dirLen = slash != nullptr ? static_cast<size_t>(slash - path) : 0;
    // Looking for the parameter file anywhere but beside the module would
    // drop its rules without a word: the caller refuses instead.
    if (cut || dirLen >= sizeof pWS->found.IniFilePath) {
        pWS->found.bModuleDirUnusable = kModuleDirTooLong;
        pWS->found.lModuleDirLength = cut ? len : static_cast<long>(dirLen);
        pWS->found.IniFilePath[0] = '\0';
        return ReadResult::kRefused;
    }
    if (slash == nullptr) {
        pWS->found.bModuleDirUnusable = kModuleDirNone;
        pWS->found.lModuleDirLength = 0;
        pWS->found.IniFilePath[0] = '\0';
        return ReadResult::kRefused;
    }
    std::memcpy(pWS->found.IniFilePath, path, dirLen);
    pWS->found.IniFilePath[dirLen] = '\0';
    if (pWS->set.lTraceLevel > 7) LogFmt(8, pWS, "basename of GetModuleFileName is %s", pWS->found.IniFilePath);
    return ReadResult::kGoOn;
}
