// The active-channel limit: counting instances of a limited channel in the
// channel table shared by every agent process of a queue manager.
#pragma once

#include "core/records.h"

// Counts the instance in. 2 while the channel was below its limit; 1
// refuses (over the limit, no room, or the table cannot be reached or
// trusted). Sets bCountedIn when the count went up.
int CheckRunningChannels(MQCD *pCD, WorkStorage *pWS);
// Counts the instance out.
int deductStatusQ(MQCD *pCD, WorkStorage *pWS);
// Counts the call's channel in (+1) or out (-1): 0 when it was below its
// limit before this change, -1 when not, when the table has no room and on
// every failure to reach the table. Sets lActiveCount (-1 when unknown).
int UpdateShrMem(MQCD *pCD, int delta, WorkStorage *pWS);
// Whether the master file's stamp differs from stamp (a buffer of
// kMasterTimeSize characters, limit/table.h): 4, and the new stamp in the
// buffer, else 0.
int HasMasterChanged(char *stamp, WorkStorage *pWS);
#if defined(_WIN32)
// ReleaseHeldTables: closes the handles this process holds to the
// table mappings (limit/channels.cpp), for the module's unload: no instance
// can run through a module that is gone, and one loaded again holds the
// tables anew, so a handle kept would only leak at each unload.
void ReleaseHeldTables();
#endif
