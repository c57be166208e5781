// The pattern language and the filters of the decision chain. Each filter
// returns 2 to pass and 1 to refuse, and writes its own lines.
#pragma once

#include "core/records.h"

// The pattern language: '*', '?', '#', '$' and ranges.
int wildcmp(const char *pattern, const char *string, WorkStorage *pWS);
int wildcmplist(const char *list, const char *string, int mode, WorkStorage *pWS);

// The address text GetHostIP writes: a dotted-decimal IPv4 address and its
// terminator.
enum { kHostIPSize = 16 };
// A host name to the dotted-decimal text of its first IPv4 address, into
// ipAddress (kHostIPSize bytes at least). 0 when resolved, else 1 with
// ipAddress empty; a name that does not begin with a letter is never looked
// up. Logs the lookup's outcome itself.
int GetHostIP(const char *hostName, char *ipAddress, WorkStorage *pWS);

int CheckConnectionPattern(MQCD *pCD, WorkStorage *pWS);
int CheckBlockedUserId(MQCD *pCD, WorkStorage *pWS);
int CheckUserId(MQCD *pCD, WorkStorage *pWS);
int CheckPartnerName(MQCD *pCD, MQCXP *pCXP, WorkStorage *pWS);
// 0 when no level is configured.
int CheckFAP(MQCXP *pCXP, WorkStorage *pWS);
int CheckCONList(MQCD *pCD, WorkStorage *pWS);
int CheckSSLList(MQCD *pCD, MQCXP *pCXP, WorkStorage *pWS);
int CheckBlankUser(MQCD *pCD, WorkStorage *pWS);
int CheckInvalidUsers(MQCD *pCD, WorkStorage *pWS);

// Keeps text as the MCA user chosen for this instance (handed to the agent
// at MQXR_SEC_PARMS); a later choice replaces an earlier one.
void SetLongMCAUser(const char *text, WorkStorage *pWS);
