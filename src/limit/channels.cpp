// The channel table and the lock set. The shared table is not built yet:
// a channel with a limit cannot be counted, so it is refused (fail closed)
// rather than let run unlimited.
#include "exit/tessaryn.h"

int CheckRunningChannels(MQCD *, WorkStorage *pWS) {
    LogFmt(0, pWS, "Connection refused, channel [%s] has a MAXCHL= limit and the channel table is not available",
           pWS->ChannelName);
    return 1;
}

void deductStatusQ(MQCD *, WorkStorage *) {}

// The log lock; the semaphore set arrives with the channel table.
int LockLogSem(WorkStorage *) { return 0; }
int FreeLogSem(WorkStorage *) { return 0; }
