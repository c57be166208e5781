// The module's only exported symbols.
#include <cstdlib>

#include "core/records.h"
#include "exit/lastverdict.h"
#include "limit/limit.h"
#include "mq/mqexit.h"

// The module's version where a program can read it from the file without
// calling the module (tsrn-sim --version); "@(#)" is the what(1) marker.
extern "C" __attribute__((used)) const char TessarynVersionMark[] = "@(#)Tessaryn " TSRN_VERSION;

void TessarynBlockExit(void *pCXP, void *pCD, MQLONG *pDataLength);

extern "C" {
#if defined(_WIN32)
#define TSRN_EXPORT __declspec(dllexport)
#else
#define TSRN_EXPORT __attribute__((visibility("default")))
#endif

TSRN_EXPORT void BlockExit(void *ChannelExitParms, void *ChannelDefinition, MQLONG *DataLength,
                           MQLONG *AgentBufferLength, void *AgentBuffer, MQLONG *ExitBufferLength,
                           void **ExitBufferAddr) {
    (void)AgentBufferLength;
    (void)AgentBuffer;
    (void)ExitBufferLength;
    (void)ExitBufferAddr;
    TessarynBlockExit(ChannelExitParms, ChannelDefinition, DataLength);
}

// TessarynLastVerdict: for a program that loads the module (never called
// by a queue manager). Version 1: the last verdict of the channel instance
// whose anchor the MQCXP at exitParms holds in its ExitUserArea (valid
// until its MQXR_TERM), as one JSON object and a terminator into buf (size
// bytes; nothing is allocated for the caller). Returns the text's length
// without the terminator; when that is size or more, buf holds "" and the
// caller may ask again with a larger buffer. -1 when no live instance is
// anchored there (or exitParms is null), -2 for a version this module does
// not write or a negative size.
TSRN_EXPORT long TessarynLastVerdict(long version, const void *exitParms, char *buf, long size) {
    if (version != kVerdictTextVersion || size < 0 || (size > 0 && buf == nullptr)) return -2;
    if (exitParms == nullptr) return -1;
    const MQCXP *pCXP = static_cast<const MQCXP *>(exitParms);
    Verdict *v = static_cast<Verdict *>(std::calloc(1, sizeof(Verdict)));
    if (v == nullptr) return -1;
    long n = -1;
    if (LastVerdictOf(pCXP->ExitUserArea, v)) n = static_cast<long>(VerdictText(*v, buf, static_cast<size_t>(size)));
    std::free(v);
    return n;
}

#if defined(_WIN32)
// The module's entry for the system: at an unload by FreeLibrary (reserved
// null; not at the process's end, when every handle goes anyway) the table
// mappings this process holds are let go, so that loading and unloading the
// module leaks no handle. Nothing else is done here.
__stdcall int DllMain(void *, unsigned long reason, void *reserved) {
    constexpr unsigned long kProcessDetach = 0;
    if (reason == kProcessDetach && reserved == nullptr) ReleaseHeldTables();
    return 1;
}
#endif

#if !defined(_WIN32)
// The queue manager looks for this entry when it loads an exit; it has
// nothing to do.
TSRN_EXPORT void MQStart(void) {}
#endif
}
