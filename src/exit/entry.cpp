// The module's only exported symbols.
#include "core/records.h"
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
