// The active-channel limit: counting instances of a limited channel in the
// channel table shared by every agent process of a queue manager.
#pragma once

#include "core/records.h"

// 2 while the channel is below its limit; anything else refuses.
int CheckRunningChannels(MQCD *pCD, WorkStorage *pWS);
// Gives back the instance's place.
void deductStatusQ(MQCD *pCD, WorkStorage *pWS);
