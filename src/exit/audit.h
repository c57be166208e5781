// The audit record of a call (AuditRecords=Y): what the call brought, what
// was decided and, for a limited channel, its count. Nothing is done
// unless the setting is on.
#pragma once

#include "core/records.h"

// AuditBegin: keeps what the records of the call say before any rule or
// the security parameters change them: at MQXR_INIT, whatever the setting,
// the definition's user ids in the instance state; with records on, the
// long MCA user id the call brought. Called once the settings are read.
void AuditBegin(const MQCXP *pCXP, const MQCD *pCD, WorkStorage *pWS);
// AuditDecision: the record of a call whose answer is final: accepted or
// refused as the response says, closed at MQXR_TERM; filter (null: left
// out) names what decided.
void AuditDecision(const MQCXP *pCXP, const MQCD *pCD, WorkStorage *pWS, const char *filter);
// AuditLimitCheck: the record of the MQXR_INIT count of a limited channel,
// accepted when the instance stays within the limit.
void AuditLimitCheck(const MQCXP *pCXP, const MQCD *pCD, WorkStorage *pWS, bool withinLimit);
