// Names of MQ codes for trace lines, and the hex dump.
#pragma once

#include "core/records.h"

const char *MQExitReason(const MQCXP *pCXP);
const char *MQExitId(const MQCXP *pCXP);
const char *MQChannelType(const MQCD *pCD);
const char *MQExitResponseType(const MQCXP *pCXP);
const char *MQAuthenticationType(const MQCXP *pCXP);
const char *ExitReasonName(long v);
const char *ExitIdName(long v);
const char *ChannelTypeName(long v);
const char *ExitResponseName(long v);
const char *AuthenticationTypeName(long v);
// Lines of at most 16 bytes, each logged at level 0.
void HexDump(const void *start, long length, WorkStorage *pWS);
