// InitEmerg and InitialiseData: the work storage of one call.
#include <cctype>
#include <cstring>

#include "config/config.h"
#include "config/scydata.h"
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
    pWS->set.bNoLogFileName = 0;
    CopyText(pWS->set.LogFileName, sizeof pWS->set.LogFileName, "Tessaryn");
    CopyText(pWS->set.LogExt, sizeof pWS->set.LogExt, "log");
    CopyText(pWS->set.LogDrive, sizeof pWS->set.LogDrive, "C:");
    pWS->set.lLogFormat = 1;
    pWS->log.LogNameChannel[0] = '\0';
    CopyText(pWS->set.LogPath, sizeof pWS->set.LogPath, plat::kDefaultLogPath);
}

}  // namespace

// KeepSettings: what the instance carries from its configuration to its
// later calls: its limit and whether its close line is written.
void KeepSettings(const WorkStorage *pWS, ExitInstanceState *pState) {
    pState->lMaxChannelActive = pWS->set.lMaxChannelActive;
    pState->bLogTerm = pWS->set.bLogTerm;
}

// InitEmerg: the defaults the log writer needs, so a line can be written
// before anything else is known.
void InitEmerg(WorkStorage *pWS) {
    pWS->log.pLogSink = nullptr;
    pWS->log.pLineSink = LogData;
    pWS->set.lTraceLevel = 0;
    SetLogDefaults(pWS);
    std::memset(pWS->set.QMgrShortName, 0, sizeof pWS->set.QMgrShortName);
    pWS->set.bIncQMgr = 0;
    pWS->set.lSysLogPriority = plat::kLogInfo;
    pWS->set.lSysLogFacility = plat::kLogDaemon;
    pWS->set.bTmpPath = 1;
    pWS->found.MasterPath[0] = '\0';
    pWS->found.bStbyMode = 0;
    pWS->os.KeySemaphores = -1;
    pWS->os.lShmKey = -1;
    pWS->os.LockSetId = -1;
    pWS->os.LockSetKey = -1;
    pWS->os.LockSetPath[0] = '\0';
    pWS->found.QMgrDirectory[0] = pWS->found.QMgrPrefix[0] = pWS->found.QMgrDataPath[0] = '\0';
    pWS->set.bUseSecurityParms = 0;
    pWS->set.bSecParmsOff = 0;
    pWS->set.lFAPLevel = -1;
    pWS->set.lLogDestination = 1;
    pWS->log.bLogOpenFailed = 0;
    pWS->set.bNoLogCycle = 0;
    ResetPlaceSettings(pWS);
}

// InitialiseData: fills the work storage from the channel definition, the
// SCYDATA flags, the instance state and the configuration files.
// pWS is a work storage fresh from calloc, as every call of the exit makes.
// Returns 2 to go on, 1 to refuse (at MQXR_TERM: only clean up). The
// refusal lines of the SCYDATA and of the readers go through LogRefusal,
// so that a caller holding the verdict writes them with its answer.
int InitialiseData(MQCD *pCD, WorkStorage *pWS, ExitInstanceState *pState, int exitReason) {
    const bool atInit = exitReason == MQXR_INIT;
    const bool atTerm = exitReason == MQXR_TERM;
    char chl[kChlNameSize];
    CopyTrimmed(chl, sizeof chl, pCD, 1, pCD->ChannelName, 20);
    const int chlLen = static_cast<int>(std::strlen(chl));

    // Nothing is traced until the SCYDATA flags say how much.
    pWS->set.lTraceLevel = 0;
    pWS->call.lExitReason = exitReason;
    pWS->call.pState = pState;

    // SCYDATA up to its first blank; the patterns are what stands before
    // its first '-'.
    CopyCut(pWS->call.ScyData, sizeof pWS->call.ScyData, pCD, 1, pCD->SecurityUserData, 32, " ");
    CopyText(pWS->set.Patterns, sizeof pWS->set.Patterns, pWS->call.ScyData);
    if (char *dash = std::strchr(pWS->set.Patterns, '-')) *dash = '\0';

    // The exit's own module name, for finding its directory on Windows.
    CopyCut(pWS->call.SecurityExitName, sizeof pWS->call.SecurityExitName, pCD, 1, pCD->SecurityExit, 128, " (");
    pWS->set.PartnerName[0] = '\0';

    // Flags are found anywhere in the SCYDATA text.
    const char *sd = pWS->call.ScyData;
    pWS->set.bUseIniFile = HasScyFlag(sd, ScyFlag::kNoParameterFile) ? 0 : 1;
    if (plat::kSyslogAndKeyFiles) pWS->set.bTmpPath = HasScyFlag(sd, ScyFlag::kNoTmpPath) ? 0 : 1;
    if (const int level = ScyTraceLevel(sd, nullptr)) pWS->set.lTraceLevel = level;
    const int tl = pWS->set.lTraceLevel;

    // Every setting back to its default, then what the definition gives.
    ResetSettings(pWS);
    CopyTrimmed(pWS->call.QMgrName, sizeof pWS->call.QMgrName, pCD, 1, pCD->QMgrName, 48);
    std::memset(pWS->set.QMgrShortName, 0, sizeof pWS->set.QMgrShortName);
    CopyField(pWS->set.QMgrShortName, sizeof pWS->set.QMgrShortName, pWS->call.QMgrName, 8, nullptr);
    CopyText(pWS->call.ChannelName, sizeof pWS->call.ChannelName, chl);
    pWS->set.bAllowBlankUserID = pCD->ChannelType == MQCHT_SVRCONN ? 0 : 1;
    SetLogDefaults(pWS);

    if (FindConfigurationPlace(pWS, pState, atInit, atTerm) != 2) return 1;

    // What the instance carries from call to call.
    if (atInit) {
        KeepSettings(pWS, pState);
        pState->LongMCAUser[0] = '\0';
    } else {
        pWS->set.lMaxChannelActive = pState->lMaxChannelActive;
        pWS->set.bLogTerm = pState->bLogTerm;
        CarryPlace(pWS, pState);
    }

    // The rule lists start empty at every call; only the files fill them.
    // Their rows need no clearing: the work storage comes zeroed from
    // calloc, and only the rows below a list's count are ever read.
    pWS->set.bAllowSelfSigned = pWS->call.lExitParmsVersion <= 5 ? 1 : 0;
    pWS->set.lCONCount = pWS->set.lSSLCount = 0;
    pWS->conn.RemUID[0] = pWS->conn.ConName[0] = pWS->log.LogNameChannel[0] = '\0';
    pWS->set.bRespectMCA = 0;

    // The connection name without its port: 10.1.2.3(1414) gives 10.1.2.3.
    CopyCut(pWS->conn.ConName, sizeof pWS->conn.ConName, pCD, 2, pCD->ConnectionName, 264, " (");
    if (atInit) {
        CopyText(pState->ConName, sizeof pState->ConName, pWS->conn.ConName);
        if (tl > 7) LogFmt(8, pWS, "ConName is now [%s]", pWS->conn.ConName);
        if (std::strcmp(pWS->conn.ConName, "0.0.0.0") == 0 || pWS->conn.ConName[0] == '\0')
            LogData(0, "Warning: It seems like your queue manager needs fix 6.0.2.1 or later", pWS);
    } else {
        CopyText(pWS->conn.ConName, sizeof pWS->conn.ConName, pState->ConName);
    }

    // The remote user id and the channel part of a log file name.
    CopyCut(pWS->conn.RemUID, sizeof pWS->conn.RemUID, pCD, 2, pCD->RemoteUserIdentifier, 12, " ");
    CopyCut(pWS->log.LogNameChannel, sizeof pWS->log.LogNameChannel, pCD, 1, pCD->ChannelName, 20, " ");

    // System-log-only and self-signed flags.
    if (HasScyFlag(sd, ScyFlag::kSystemLogOnly)) pWS->set.lLogDestination = 2;
    if (HasScyFlag(sd, ScyFlag::kSelfSigned)) pWS->set.bAllowSelfSigned = 1;

    // A named parameter file replaces everything below (the dispatch reads
    // it).
    if (Has(sd, "FN=")) return 2;

    // The pattern part must start like a pattern, or be "NONE".
    unsigned char first = static_cast<unsigned char>(pWS->set.Patterns[0]);
    if (!(first == '*' || first == '?' || (first >= '0' && first <= '9'))) {
        if (first == ' ' || first == '\0') {
            CopyText(pWS->set.Patterns, sizeof pWS->set.Patterns, "NONE;");
            if (tl > 1) LogData(2, "adjusting SCYDATA to \"NONE;\"", pWS);
        }
        if (std::strncmp(pWS->set.Patterns, "NONE", 4) != 0) {
            LogRefusal(pWS, "Errors SCYDATA specification - Connection refused for Channel [%.*s]", chlLen, chl);
            Decide(&pWS->verdict, VerdictOutcome::kFailed, "SCYDATA");
            return 1;
        }
    }

    // Flags and the user list that apply only without a named file.
    if (HasScyFlag(sd, ScyFlag::kBlockMqmUsers)) pWS->set.bBlockMqmUsers = 1;
    if (HasScyFlag(sd, ScyFlag::kBlankUser)) pWS->set.bAllowBlankUserID = 1;
    if (const char *u = std::strstr(sd, "userids=")) {
        if (CopyUsers(u, pWS) != ReadResult::kGoOn) {
            Decide(&pWS->verdict, VerdictOutcome::kFailed, "SCYDATA");
            return 1;
        }
    }

    // The parameter file. Its refusal is written also after MQXR_INIT: a
    // file edited while the instance runs must not refuse it without a word.
    if (pWS->set.bUseIniFile == 1) {
        if (atInit && tl > 2) LogData(3, "Starting on Tessaryn.ini processing", pWS);
        const ParameterRead what{nullptr, atInit, atTerm ? nullptr : "Errors found in Tessaryn.ini"};
        const ReadResult rc = ReadParameterFile(what, pWS);
        KeepSettings(pWS, pState);
        if (rc != ReadResult::kGoOn) return 1;
        if (atInit && tl > 2) LogData(3, "Finished Tessaryn.ini processing", pWS);
        return 2;
    }
    if (atInit && tl > 2) LogData(3, "Processing of Tessaryn.ini Bypassed.", pWS);
    return 2;
}
