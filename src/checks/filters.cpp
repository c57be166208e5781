// The filters of the decision chain. Until each filter's own work lands it
// passes, so the chain already has its final shape. A filter that lands
// also takes its settings out of the list in pending.cpp.
#include "checks/checks.h"

int CheckConnectionPattern(MQCD *, WorkStorage *) { return 2; }
int CheckBlockedUserId(MQCD *, WorkStorage *) { return 2; }
int CheckUserId(MQCD *, WorkStorage *) { return 2; }
int CheckPartnerName(MQCD *, MQCXP *, WorkStorage *) { return 2; }
// 0: no level configured.
int CheckFAP(MQCXP *, WorkStorage *) { return 0; }
int CheckBlankUser(MQCD *, WorkStorage *) { return 2; }
int CheckInvalidUsers(MQCD *, WorkStorage *) { return 2; }
