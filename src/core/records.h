// The records every subsystem shares: the per-call WorkStorage, the
// per-instance ExitInstanceState and the sizes of their fields. Routines
// live in the headers of their own folders.
#pragma once

#include <type_traits>

#include "core/verdict.h"
#include "mq/mqexit.h"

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
    kKeyPathSize = 128,  // a key file path of at most 127 characters
};

// Why the Windows module directory cannot serve (WorkStorage.found.bModuleDirUnusable).
enum { kModuleDirUsable = 0, kModuleDirTooLong = 1, kModuleDirNone = 2, kModuleDirNotInCodePage = 3 };

class LogSink;  // log/log.h

// Where an instance was counted into a channel table: enough to find the
// same table and entry again at MQXR_TERM, whatever that call brings.
struct TablePlace {
    int bTaken;
    int bTmpPath;
    int lExitParmsVersion;
    char QMgrName[kQNameSize];
    char ChannelName[kChlNameSize];
    char QMgrPrefix[kMqsValueSize];
    char QMgrDirectory[kMqsValueSize];
};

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
    TablePlace place;  // the place MQXR_INIT took in the channel table; only a taken one is given back
    ExitInstanceState *pNextLive;  // chain of the live-state registry (exit/state.cpp)
    // The verdict of the instance's last decided call, its lines too, for a
    // program that loads the module (TessarynLastVerdict).
    Verdict lastVerdict;
    // The remote user id and the MCA user id of the channel definition as
    // MQXR_INIT brought them, for the audit records of the instance's later
    // calls, whose definition a rule or the security parameters changed.
    char AuditRemoteUser[kRemUIDSize];
    char AuditDefinitionMCAUser[kRemUIDSize];
};

// Where the parts of a list setting (Patterns=, Userids=, BlockUsers=) came
// from: part i is the list's bytes [from[i], to[i]), added by the line
// source[i]. Parts beyond kListPartsMax are not traced to a line.
enum { kListPartsMax = 64 };
struct ListSources {
    int count;
    unsigned short from[kListPartsMax];
    unsigned short to[kListPartsMax];
    RuleSource source[kListPartsMax];
};

// The handles and keys of the cross-process objects, each used by one
// platform's build only.
struct PlatformFields {
    int KeySemaphores;  // Linux: the IPC key of the lock set, -1 until derived
    int lShmKey;        // Linux: the IPC key of the channel table
    void *hLogMutex;    // Windows: the log file's mutex while held
    char LogMutexName[kMutexNameSize];
    void *hShmMutex;    // Windows: the channel mutex while held
    void *hRenameMutex; // Windows: the machine's rename mutex of log cycling while held
    unsigned HeldSems;  // Linux: bit n set while this call holds semaphore n of the lock set
    unsigned HeldGates; // bit g set while this call holds gate g (locks/gate.h) with its lock
    // Linux: the lock set as this call last derived it and found it ours
    // (its identifier, -1 until then; its key; the key file's path), so that
    // the call's later takes and releases need one semop each. Later calls
    // start from the set the process remembers (locks/semset_posix.cpp), not from
    // these.
    int LockSetId;
    int LockSetKey;
    char LockSetPath[kKeyPathSize];
};

struct WorkStorage;
// The log writer as the layers below it reach it (LogData): InitEmerg
// installs it, so the lock set writes its lines without standing above the
// log writer.
using LineSink = void (*)(int level, const char *text, WorkStorage *pWS);

// What the parameter language sets, and the settings SCYDATA and the
// channel definition give before the first line is read. A routine that
// only applies settings takes this group alone. The reuse of an
// interpretation (config/reuse.cpp) compares and copies the group whole,
// so it holds no padding: longs, then ints, then texts, and the filler
// that brings it to its alignment on either data model.
struct Settings {
    long lMaxChannelActive;
    long lLogCount;
    long lLogSize;
    int lTraceLevel;
    int lLogFormat;
    int bNoLogFileName;
    int bRespectMCA;
    int bAllowBlankUserID;
    int bBlockMqmUsers;
    int bQuiet;
    int bUseridAnyCase;
    int lExpiry;
    int lSSLCount;
    int lCONCount;
    int bNoLogCycle;
    int lLogDestination;
    int bTmpPath;                        // Linux
    int lSysLogPriority;
    int lSysLogFacility;
    int bAllowSelfSigned;
    int bLogTerm;
    int bUseIniFile;
    int bIncQMgr;
    int bUseSecurityParms;
    int bSecParmsOff;
    int lFAPLevel;
    int bAuditRecords;
    int bWarnOnly;  // a refusal of a filter or of the limit is written, not answered
    int lRuleFileCount;  // how many of RuleFiles hold a file
    // Where each rule and each part of a list came from.
    RuleSource CONSource[kConListMax];
    RuleSource SSLSource[kSSLListMax];
    ListSources PatternsSources;
    ListSources UsersSources;
    ListSources BlockUsersSources;
    RuleSource PartnerSource;
    RuleSource FapSource;
    RuleSource MaxChlSource;
    char ConfigQueue[kQNameSize];
    char LogPath[kLogPathSize];
    char LogDrive[kLogDriveSize];
    char LogFileName[kLogNameSize];
    char LogExt[kLogExtSize];
    char CONList[kConListMax][kRuleSize];
    char SSLList[kSSLListMax][kRuleSize];
    char Users[kListSize];
    char BlockUsers[kListSize];
    char Patterns[kListSize];
    char PartnerName[kListSize];
    char QMgrShortName[kShortNameSize];
    char RuleFiles[kRuleFilesMax][kRuleFileSize];  // the files this call's rules came from
    char MaxChlRule[kRuleTextSize];                // the MAXCHL= line that set the limit
    char filler[6];  // always zero; resize it when a field is added, as the assertion below demands
};
static_assert(std::has_unique_object_representations_v<Settings>,
              "Settings must hold no padding: its bytes are compared whole");

// The connection this call decides on.
struct ConnectionFields {
    char RemUID[kRemUIDSize];
    char ConName[kConNameSize];
    char SSLPeer[kSSLPeerSize];
};

// What this call is: its reason and record version, the names of the
// channel definition and the instance's state.
struct CallFields {
    int lExitReason;
    int lExitParmsVersion;
    char QMgrName[kQNameSize];
    char ChannelName[kChlNameSize];
    char ScyData[kScyDataSize];
    char SecurityExitName[kExitNameSize];
    ExitInstanceState *pState;
    // The long MCA user id as the call brought it, to tell whether
    // MQXR_SEC_PARMS handed another (exit/audit.cpp).
    const void *pAuditLongMCAUser;
    long lAuditLongMCAUserLength;
};

// What discovery found: the queue manager's directories and the parameter
// file's place.
struct DiscoveryFields {
    char QMgrDirectory[kMqsValueSize];  // Linux
    char QMgrPrefix[kMqsValueSize];     // Linux
    char QMgrDataPath[kMqsValueSize];   // Linux
    char MasterPath[kMasterPathSize];   // Linux
    int bStbyMode;                      // Linux
    int bModuleDirUnusable;  // Windows: kModuleDirTooLong or kModuleDirNone when IniFilePath holds no directory
    long lModuleDirLength;   // Windows: the length of a directory too long to hold
    char IniFileName[kIniNameSize];
    char IniFilePath[kIniPathSize];
};

// The parameter reader's own state: whether the section being read is in
// effect, and whether this reading writes the lines of an instance's first.
struct ReaderState {
    int bQMgrMatch;
    int bApply;
    RuleSource srcNow;  // the file and line being read
    int bFirstReading;
};

// Scratch space of the routines of one call; nothing is kept in it from
// one routine to the next but what the routine's contract says.
struct ScratchSpace {
    char MsgBuf[kMsgBufSize];
    char LastMsg[kMsgBufSize];
    char FlagsText[kFlagsSize];
    char UsersShown[kListSize];
};

// The log writer's state for this call and where its lines go.
struct LogWriterState {
    char LogNameChannel[kLogNameSize];
    int bLogOpenFailed;
    int bCycleChecked;
    LogSink *pLogSink;  // receives this call's lines instead of the log; null in the exit
    LineSink pLineSink;  // null: lines of the layers below the log writer are dropped
};

// What this call did in the channel table.
struct TableState {
    int lActiveCount;
    int bCountedIn;  // this call raised its channel's count in the table
};

// One per call of BlockExit; every field is set before it is read. Its
// fields stand in groups by owner, so that what a routine may change shows
// in the group it is given or reaches.
struct WorkStorage {
    Settings set;
    ConnectionFields conn;
    CallFields call;
    DiscoveryFields found;
    ReaderState read;
    ScratchSpace scratch;
    LogWriterState log;
    TableState table;
    PlatformFields os;
    // This call's verdict: filled by the filters and readers, answered by
    // the decision chain.
    Verdict verdict;
};

