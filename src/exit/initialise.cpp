// InitEmerg and InitialiseData: the work storage of one call.
#include <cctype>
#include <cstring>

#include "config/config.h"
#include "core/text.h"
#include "exit/exit.h"
#include "exit/place.h"
#include "log/log.h"
#include "platform/platform.h"

namespace {

// Copies a blank-padded field of the channel definition without its
// trailing blanks (and up to a NUL); an absent field gives "".
void CopyTrimmed(char *dst, size_t dstSize, const MQCD *pCD, MQLONG since, const char *field, int size) {
    if (!MQCDHas(pCD->Version, since)) {
        dst[0] = '\0';
        return;
    }
    int n = rlnts(static_cast<int>(FieldLen(field, static_cast<size_t>(size))), field);
    CopyField(dst, dstSize, field, static_cast<size_t>(n), nullptr);
}

// Copies a field of the channel definition up to its first blank (or any
// of stops); an absent field gives "".
void CopyCut(char *dst, size_t dstSize, const MQCD *pCD, MQLONG since, const char *field, int size,
             const char *stops) {
    if (!MQCDHas(pCD->Version, since)) {
        dst[0] = '\0';
        return;
    }
    CopyField(dst, dstSize, field, static_cast<size_t>(size), stops);
}

bool Has(const char *text, const char *flag) { return std::strstr(text, flag) != nullptr; }

void SetLogDefaults(WorkStorage *pWS) {
    pWS->bNoLogFileName = 0;
    CopyText(pWS->LogFileName, sizeof pWS->LogFileName, "Tessaryn");
    CopyText(pWS->LogExt, sizeof pWS->LogExt, "log");
    CopyText(pWS->LogDrive, sizeof pWS->LogDrive, "C:");
    pWS->lLogFormat = 1;
    pWS->LogNameChannel[0] = '\0';
    CopyText(pWS->LogPath, sizeof pWS->LogPath, plat::kDefaultLogPath);
}

}  // namespace

// KeepSettings: what the instance carries from its configuration to its
// later calls: its limit and whether its close line is written.
void KeepSettings(const WorkStorage *pWS, ExitInstanceState *pState) {
    pState->lMaxChannelActive = pWS->lMaxChannelActive;
    pState->bLogTerm = pWS->bLogTerm;
}

// InitEmerg: the defaults the log writer needs, so a line can be written
// before anything else is known.
void InitEmerg(WorkStorage *pWS) {
    pWS->pLogSink = nullptr;
    pWS->pLineSink = LogData;
    pWS->lTraceLevel = 0;
    SetLogDefaults(pWS);
    std::memset(pWS->QMgrShortName, 0, sizeof pWS->QMgrShortName);
    pWS->bIncQMgr = 0;
    pWS->lSysLogPriority = plat::kLogInfo;
    pWS->lSysLogFacility = plat::kLogDaemon;
    pWS->bTmpPath = 1;
    pWS->MasterPath[0] = '\0';
    pWS->bStbyMode = 0;
    pWS->os.KeySemaphores = -1;
    pWS->os.lShmKey = -1;
    pWS->os.LockSetId = -1;
    pWS->os.LockSetKey = -1;
    pWS->os.LockSetPath[0] = '\0';
    pWS->QMgrDirectory[0] = pWS->QMgrPrefix[0] = pWS->QMgrDataPath[0] = '\0';
    pWS->bUseSecurityParms = 0;
    pWS->bSecParmsOff = 0;
    pWS->lFAPLevel = -1;
    pWS->lLogDestination = 1;
    pWS->bLogOpenFailed = 0;
    pWS->bNoLogCycle = 0;
    ResetPlaceSettings(pWS);
}

// InitialiseData: fills the work storage from the channel definition, the
// SCYDATA flags, the instance state and the configuration files.
// pWS is a work storage fresh from calloc, as every call of the exit makes.
// Returns 2 to go on, 1 to refuse (at MQXR_TERM: only clean up).
int InitialiseData(MQCD *pCD, WorkStorage *pWS, ExitInstanceState *pState, int exitReason) {
    const bool atInit = exitReason == MQXR_INIT;
    const bool atTerm = exitReason == MQXR_TERM;
    char chl[kChlNameSize];
    CopyTrimmed(chl, sizeof chl, pCD, 1, pCD->ChannelName, 20);
    const int chlLen = static_cast<int>(std::strlen(chl));

    // Nothing is traced until the SCYDATA flags say how much.
    pWS->lTraceLevel = 0;
    pWS->lExitReason = exitReason;
    pWS->pState = pState;

    // SCYDATA up to its first blank; the patterns are what stands before
    // its first '-'.
    CopyCut(pWS->ScyData, sizeof pWS->ScyData, pCD, 1, pCD->SecurityUserData, 32, " ");
    CopyText(pWS->Patterns, sizeof pWS->Patterns, pWS->ScyData);
    if (char *dash = std::strchr(pWS->Patterns, '-')) *dash = '\0';

    // The exit's own module name, for finding its directory on Windows.
    CopyCut(pWS->SecurityExitName, sizeof pWS->SecurityExitName, pCD, 1, pCD->SecurityExit, 128, " (");
    pWS->PartnerName[0] = '\0';

    // Flags are found anywhere in the SCYDATA text.
    const char *sd = pWS->ScyData;
    pWS->bUseIniFile = Has(sd, "-i") ? 0 : 1;
    if (plat::kSyslogAndKeyFiles) pWS->bTmpPath = Has(sd, "-t") ? 0 : 1;
    if (Has(sd, "-d")) {
        pWS->lTraceLevel = Has(sd, "-d1") ? 3 : Has(sd, "-d0") ? 1 : 2;
        if (Has(sd, "-d8")) pWS->lTraceLevel = 8;
    }
    const int tl = pWS->lTraceLevel;

    // Every setting back to its default, then what the definition gives.
    ResetSettings(pWS);
    CopyTrimmed(pWS->QMgrName, sizeof pWS->QMgrName, pCD, 1, pCD->QMgrName, 48);
    std::memset(pWS->QMgrShortName, 0, sizeof pWS->QMgrShortName);
    CopyField(pWS->QMgrShortName, sizeof pWS->QMgrShortName, pWS->QMgrName, 8, nullptr);
    CopyText(pWS->ChannelName, sizeof pWS->ChannelName, chl);
    pWS->bAllowBlankUserID = pCD->ChannelType == MQCHT_SVRCONN ? 0 : 1;
    SetLogDefaults(pWS);

    if (FindConfigurationPlace(pWS, pState, atInit, atTerm) != 2) return 1;

    // What the instance carries from call to call.
    if (atInit) {
        KeepSettings(pWS, pState);
        pState->LongMCAUser[0] = '\0';
    } else {
        pWS->lMaxChannelActive = pState->lMaxChannelActive;
        pWS->bLogTerm = pState->bLogTerm;
        CarryPlace(pWS, pState);
    }

    // The rule lists start empty at every call; only the files fill them.
    // Their rows need no clearing: the work storage comes zeroed from
    // calloc, and only the rows below a list's count are ever read.
    pWS->bAllowSelfSigned = pWS->lExitParmsVersion <= 5 ? 1 : 0;
    pWS->lCONCount = pWS->lSSLCount = 0;
    pWS->RemUID[0] = pWS->ConName[0] = pWS->LogNameChannel[0] = '\0';
    pWS->bRespectMCA = 0;

    // The connection name without its port: 10.1.2.3(1414) gives 10.1.2.3.
    CopyCut(pWS->ConName, sizeof pWS->ConName, pCD, 2, pCD->ConnectionName, 264, " (");
    if (atInit) {
        CopyText(pState->ConName, sizeof pState->ConName, pWS->ConName);
        if (tl > 7) LogFmt(8, pWS, "ConName is now [%s]", pWS->ConName);
        if (std::strcmp(pWS->ConName, "0.0.0.0") == 0 || pWS->ConName[0] == '\0')
            LogData(0, "Warning: It seems like your queue manager needs fix 6.0.2.1 or later", pWS);
    } else {
        CopyText(pWS->ConName, sizeof pWS->ConName, pState->ConName);
    }

    // The remote user id and the channel part of a log file name.
    CopyCut(pWS->RemUID, sizeof pWS->RemUID, pCD, 2, pCD->RemoteUserIdentifier, 12, " ");
    CopyCut(pWS->LogNameChannel, sizeof pWS->LogNameChannel, pCD, 1, pCD->ChannelName, 20, " ");

    // System-log-only and self-signed flags.
    if (Has(sd, "-w")) pWS->lLogDestination = 2;
    if (Has(sd, "-s")) pWS->bAllowSelfSigned = 1;

    // A named parameter file replaces everything below (the dispatch reads
    // it).
    if (Has(sd, "FN=")) return 2;

    // The pattern part must start like a pattern, or be "NONE".
    unsigned char first = static_cast<unsigned char>(pWS->Patterns[0]);
    if (!(first == '*' || first == '?' || (first >= '0' && first <= '9'))) {
        if (first == ' ' || first == '\0') {
            CopyText(pWS->Patterns, sizeof pWS->Patterns, "NONE;");
            if (tl > 1) LogData(2, "adjusting SCYDATA to \"NONE;\"", pWS);
        }
        if (std::strncmp(pWS->Patterns, "NONE", 4) != 0) {
            LogFmt(0, pWS, "Errors SCYDATA specification - Connection refused for Channel [%.*s]", chlLen, chl);
            return 1;
        }
    }

    // Flags and the user list that apply only without a named file.
    if (Has(sd, "-n")) pWS->bBlockMqmUsers = 1;
    if (Has(sd, "+b")) pWS->bAllowBlankUserID = 1;
    if (const char *u = std::strstr(sd, "userids=")) {
        if (CopyUsers(u, pWS) == 1) return 1;
    }

    // The parameter file.
    if (pWS->bUseIniFile == 1) {
        if (atInit && tl > 2) LogData(3, "Starting on Tessaryn.ini processing", pWS);
        char qmField[kQNameSize];
        CopyField(qmField, sizeof qmField, pCD->QMgrName, 48, nullptr);
        int rc = ProcessConfigFile(qmField, pWS);
        KeepSettings(pWS, pState);
        if (rc > 0) {
            // Also after MQXR_INIT: a file edited while the instance runs
            // must not refuse it without a word.
            if (!atTerm) LogFmt(0, pWS, "Errors found in Tessaryn.ini - Connection refused for Channel [%.*s]", chlLen, chl);
            return 1;
        }
        if (atInit && tl > 2) LogData(3, "Finished Tessaryn.ini processing", pWS);
        return 2;
    }
    if (atInit && tl > 2) LogData(3, "Processing of Tessaryn.ini Bypassed.", pWS);
    return 2;
}
