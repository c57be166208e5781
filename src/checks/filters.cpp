// The filters of the decision chain. Until each filter's own work lands it
// passes, so the chain already has its final shape.
#include "checks/checks.h"

int CheckConnectionPattern(MQCD *, WorkStorage *) { return 2; }
int CheckBlockedUserId(MQCD *, WorkStorage *) { return 2; }
int CheckUserId(MQCD *, WorkStorage *) { return 2; }
int CheckPartnerName(MQCD *, MQCXP *, WorkStorage *) { return 2; }
// 0: no level configured.
int CheckFAP(MQCXP *, WorkStorage *) { return 0; }
int CheckBlankUser(MQCD *, WorkStorage *) { return 2; }
int CheckInvalidUsers(MQCD *, WorkStorage *) { return 2; }
// Until host lookup lands no name resolves, so a host-name rule fits no
// connection.
int GetHostIP(const char *, char *out, WorkStorage *) {
    if (out) out[0] = '\0';
    return 1;
}
