// The channel table. The shared table is not built yet: a channel with a
// limit cannot be counted, so it is refused (fail closed) rather than let
// run unlimited.
#include "limit/limit.h"
#include "log/log.h"

int CheckRunningChannels(MQCD *, WorkStorage *pWS) {
    LogFmt(0, pWS, "Connection refused, channel [%s] has a MAXCHL= limit and the channel table is not available",
           pWS->ChannelName);
    return 1;
}

void deductStatusQ(MQCD *, WorkStorage *) {}
