// The per-call flow: the work storage of one call and the
// security-parameters call.
#pragma once

#include "core/records.h"

void InitEmerg(WorkStorage *pWS);
// What the instance keeps of this call's configuration for its later calls.
void KeepSettings(const WorkStorage *pWS, ExitInstanceState *pState);
int InitialiseData(MQCD *pCD, WorkStorage *pWS, ExitInstanceState *pState, int exitReason);
int InsertLongMCAUser(MQCD *pCD, WorkStorage *pWS, ExitInstanceState *pState);
void HandleSecParms(MQCXP *pCXP, MQCD *pCD, WorkStorage *pWS);
