// The exit's chief header: the per-call WorkStorage, the per-instance
// ExitInstanceState, and the routines every subsystem shares.
#pragma once

#include "mq/mqexit.h"
#include "platform/platform.h"

#define TSRN_VERSION "3.00"
#define TSRN_INI_NAME "Tessaryn.ini"

// Field sizes (characters including the terminator).
enum {
    kQNameSize = 49,
    kChlNameSize = 21,
    kLogPathSize = 128,
    kLogDriveSize = 4,
    kLogNameSize = 64,
    kLogExtSize = 32,
    kMsgBufSize = 256,
    kScyDataSize = 33,
    kExitNameSize = 129,
    kConListMax = 64,
    kSSLListMax = 256,
    kRuleSize = 80,
    kSSLPeerSize = 513,
    kRemUIDSize = 13,
    kConNameSize = 265,
    kFlagsSize = 96,  // every flag the accept line can name fits
    kListSize = 4096,
    kMqsValueSize = 255,
    kMasterPathSize = 256,
    kIniNameSize = 255,
    kIniPathSize = 128,
    kShortNameSize = 9,
    kLongMCAUserSize = 66,
    kMutexNameSize = 256,
    kPathBufSize = 256,
};

// Why the Windows module directory cannot serve (WorkStorage.bModuleDirUnusable).
enum { kModuleDirUsable = 0, kModuleDirTooLong = 1, kModuleDirNone = 2 };

// One per channel instance: allocated zero-filled at MQXR_INIT, anchored in
// MQCXP.ExitUserArea, freed at MQXR_TERM.
struct ExitInstanceState {
    long lMaxChannelActive;
    char QMgrDirectory[kMqsValueSize];  // discovery results (Linux)
    char QMgrPrefix[kMqsValueSize];
    char QMgrDataPath[kMqsValueSize];
    char ConName[kConNameSize];  // connection name seen at MQXR_INIT
    int bLogTerm;
    char LongMCAUser[kLongMCAUserSize];  // MCA user chosen by a rule, "" for none
    int bPlaceTaken;  // MQXR_INIT took a place in the channel table; only then does MQXR_TERM give one back
    ExitInstanceState *pNextLive;  // chain of the live-state registry (exit/state.cpp)
};

// One per call of BlockExit; every field is set before it is read.
struct WorkStorage {
    int lExitParmsVersion;
    char ConfigQueue[kQNameSize];
    char QMgrName[kQNameSize];
    char ChannelName[kChlNameSize];
    long lMaxChannelActive;
    char LogPath[kLogPathSize];
    char LogDrive[kLogDriveSize];
    int lLogFormat;
    char LogNameChannel[kLogNameSize];
    char LogFileName[kLogNameSize];
    int bNoLogFileName;
    char LogExt[kLogExtSize];
    char MsgBuf[kMsgBufSize];
    char LastMsg[kMsgBufSize];
    char ScyData[kScyDataSize];
    char SecurityExitName[kExitNameSize];
    int lTraceLevel;
    int bRespectMCA;
    int bAllowBlankUserID;
    int bBlockMqmUsers;
    int bQuiet;
    int bUseridAnyCase;
    int bLogOpenFailed;
    int lExpiry;
    char CONList[kConListMax][kRuleSize];
    char SSLPeer[kSSLPeerSize];
    char SSLList[kSSLListMax][kRuleSize];
    int lSSLCount;
    int lCONCount;
    char RemUID[kRemUIDSize];
    char ConName[kConNameSize];
    char FlagsText[kFlagsSize];
    char UsersShown[kListSize];
    char Users[kListSize];
    char BlockUsers[kListSize];
    char Patterns[kListSize];
    int bNoLogCycle;
    int bCycleChecked;
    long lLogCount;
    long lLogSize;
    int lActiveCount;
    int KeySemaphores;  // Linux
    int lShmKey;        // Linux
    char QMgrDirectory[kMqsValueSize];  // Linux
    char QMgrPrefix[kMqsValueSize];     // Linux
    char QMgrDataPath[kMqsValueSize];   // Linux
    int lLogDestination;
    // Windows: log and channel locks (unused by the Linux build)
    void *hLogMutex;
    char LogMutexName[kMutexNameSize];
    void *hShmMutex;
    int bModuleDirUnusable;  // Windows: kModuleDirTooLong or kModuleDirNone when IniFilePath holds no directory
    long lModuleDirLength;   // Windows: the length of a directory too long to hold
    int bTmpPath;                        // Linux
    char MasterPath[kMasterPathSize];    // Linux
    int bStbyMode;                       // Linux
    int lSysLogPriority;
    int lSysLogFacility;
    int bAllowSelfSigned;
    int bLogTerm;
    int bUseIniFile;
    char IniFileName[kIniNameSize];
    char IniFilePath[kIniPathSize];
    char QMgrShortName[kShortNameSize];
    int bIncQMgr;
    int bQMgrMatch;
    int bApply;
    int lExitReason;
    int bUseSecurityParms;
    int bSecParmsOff;
    ExitInstanceState *pState;
    int lFAPLevel;
    char PartnerName[kListSize];
};

// ---- log writer (log/) ------------------------------------------------------
void LogData(int level, const char *text, WorkStorage *pWS);
char *GenerateLogFileName(char *out /* kPathBufSize */, WorkStorage *pWS);
void SendLogMessage(const char *text, WorkStorage *pWS);
// Formats into MsgBuf (bounded, cut at 255 characters) and logs it.
void LogFmt(int level, WorkStorage *pWS, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
void HandleCycleFiles(WorkStorage *pWS);

// ---- diagnostic names and dump (log/) ---------------------------------------
const char *MQExitReason(const MQCXP *pCXP);
const char *MQExitId(const MQCXP *pCXP);
const char *MQChannelType(const MQCD *pCD);
const char *MQExitResponseType(const MQCXP *pCXP);
const char *MQAuthenticationType(const MQCXP *pCXP);
const char *ExitReasonName(long v);
const char *ExitIdName(long v);
const char *ChannelTypeName(long v);
const char *ExitResponseName(long v);
const char *AuthenticationTypeName(long v);
void HexDump(const void *start, long length, WorkStorage *pWS);
int rlnts(int length, const char *text);

// ---- bounded text helpers (exit/text.cpp) -----------------------------------
// Copies at most n bytes of a fixed field into dst (size dstSize), stopping
// at the first NUL or at any byte of stopChars; always terminates.
void CopyField(char *dst, size_t dstSize, const char *src, size_t n, const char *stopChars);
// Bounded copy of a terminated string; returns 0 when it had to cut.
int CopyText(char *dst, size_t dstSize, const char *src);
// Bounded append; returns 0 when it had to cut (dst is then left unchanged).
int AppendText(char *dst, size_t dstSize, const char *src);
// Length of a fixed field up to its first NUL, at most n.
size_t FieldLen(const char *src, size_t n);

// ---- initialisation and per-call flow (exit/) ------------------------------
void InitEmerg(WorkStorage *pWS);
// The settings before any configuration is read (a part of InitialiseData).
void ResetSettings(WorkStorage *pWS);
int InitialiseData(MQCD *pCD, WorkStorage *pWS, ExitInstanceState *pState, int exitReason);
void SetLongMCAUser(const char *text, WorkStorage *pWS);
int InsertLongMCAUser(MQCD *pCD, WorkStorage *pWS, ExitInstanceState *pState);
void HandleSecParms(MQCXP *pCXP, MQCD *pCD, WorkStorage *pWS);

// ---- configuration (config/) ---------------------------------------------
int ProcessMQSiniFile(const char *QMgrName, WorkStorage *pWS, ExitInstanceState *pState);
int ProcessMQSiniFile_qm_ini(const char *QMgrName, WorkStorage *pWS, ExitInstanceState *pState);
int ProcessConfigFile(const char *QMgrName, WorkStorage *pWS);
int ProcessFile(const char *text, WorkStorage *pWS);
int CopyUsers(const char *text, WorkStorage *pWS);
int GetModuleDirectory(WorkStorage *pWS);
int ProcessData(char *line, WorkStorage *pWS);
char *Strip(char *text);
char *i_strupr(char *text);

// ---- checks (checks/) -------------------------------------------------------
int wildcmp(const char *pattern, const char *string, WorkStorage *pWS);
int wildcmplist(const char *list, const char *string, int mode, WorkStorage *pWS);
int CheckConnectionPattern(MQCD *pCD, WorkStorage *pWS);
int CheckBlockedUserId(MQCD *pCD, WorkStorage *pWS);
int CheckUserId(MQCD *pCD, WorkStorage *pWS);
int CheckPartnerName(MQCD *pCD, MQCXP *pCXP, WorkStorage *pWS);
int CheckFAP(MQCXP *pCXP, WorkStorage *pWS);
int CheckCONList(MQCD *pCD, WorkStorage *pWS);
int CheckSSLList(MQCD *pCD, MQCXP *pCXP, WorkStorage *pWS);
int CheckBlankUser(MQCD *pCD, WorkStorage *pWS);
int CheckInvalidUsers(MQCD *pCD, WorkStorage *pWS);

// ---- active-channel limit and locks (limit/) --------------------------------
int CheckRunningChannels(MQCD *pCD, WorkStorage *pWS);
void deductStatusQ(MQCD *pCD, WorkStorage *pWS);
int LockLogSem(WorkStorage *pWS);
int FreeLogSem(WorkStorage *pWS);
