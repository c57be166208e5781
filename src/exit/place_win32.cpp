// Where a call finds its configuration on Windows: the parameter file and
// the log live beside the module.
#include <cstring>

#include "config/config.h"
#include "core/text.h"
#include "exit/place.h"
#include "log/log.h"

namespace {

// TakeModuleDirectory: the log goes beside the module once its directory is known.
void TakeModuleDirectory(WorkStorage *pWS) {
    if (GetModuleDirectory(pWS) != ReadResult::kGoOn) return;
    if (std::strlen(pWS->found.IniFilePath) >= 2) {
        CopyField(pWS->set.LogDrive, sizeof pWS->set.LogDrive, pWS->found.IniFilePath, 2, nullptr);
        CopyText(pWS->set.LogPath, sizeof pWS->set.LogPath, pWS->found.IniFilePath + 2);
    }
}

// RefuseNotInCodePage: the refusal of a module whose directory's name the
// system's code page cannot hold. Its log file lies in that directory too,
// so the line also goes to the event log, where an administrator finds it
// without knowing where the default log file is.
void RefuseNotInCodePage(WorkStorage *pWS) {
    const char *text = "Connection refused, the exit module's directory name holds characters the system code page "
                       "cannot hold; install the exit in a directory whose name it can hold";
    LogData(0, text, pWS);
    if (pWS->set.lLogDestination != 2 && pWS->set.lLogDestination != 3) SendLogMessage(text, pWS);
}

}  // namespace

void ResetPlaceSettings(WorkStorage *pWS) {
    pWS->os.hLogMutex = nullptr;
    pWS->os.hShmMutex = nullptr;
    pWS->os.hRenameMutex = nullptr;
    pWS->os.LogMutexName[0] = '\0';
    pWS->found.IniFilePath[0] = '\0';
    // Before this call's security-exit name is known, the module is
    // found by its own address (whatever its file is called).
    pWS->call.SecurityExitName[0] = '\0';
    TakeModuleDirectory(pWS);
}

int FindConfigurationPlace(WorkStorage *pWS, ExitInstanceState *, bool, bool atTerm) {
    // The parameter file and the log live beside the module.
    pWS->os.hLogMutex = nullptr;
    pWS->os.hShmMutex = nullptr;
    pWS->os.hRenameMutex = nullptr;
    pWS->os.LogMutexName[0] = '\0';
    pWS->found.IniFilePath[0] = '\0';
    pWS->found.bModuleDirUnusable = kModuleDirUsable;
    TakeModuleDirectory(pWS);
    if (pWS->found.bModuleDirUnusable != kModuleDirUsable) {
        // Said once a call, here and not in the emergency defaults, and
        // not at MQXR_TERM, which is answered MQXCC_OK.
        if (!atTerm && pWS->found.bModuleDirUnusable == kModuleDirTooLong)
            LogFmt(0, pWS, "Connection refused, module directory too long, max [%d] was [%ld]", kIniPathSize - 1,
                   pWS->found.lModuleDirLength);
        else if (!atTerm && pWS->found.bModuleDirUnusable == kModuleDirNotInCodePage)
            RefuseNotInCodePage(pWS);
        else if (!atTerm)
            LogData(0, "Connection refused, the exit module's directory could not be found", pWS);
        return 1;
    }
    return 2;
}

void CarryPlace(WorkStorage *, const ExitInstanceState *) {}
