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
// AuditDecision: the record of a call whose answer is final: for a
// decision what its verdict says (outcome, what decided, the rule, the MCA
// user chosen); at MQXR_SEC_PARMS the MCA user handed over; closed at
// MQXR_TERM.
void AuditDecision(const MQCXP *pCXP, const MQCD *pCD, WorkStorage *pWS);
// AuditLimitCheck: the record of the MQXR_INIT count of a limited channel,
// as its answered verdict says.
void AuditLimitCheck(const MQCXP *pCXP, const MQCD *pCD, WorkStorage *pWS);
