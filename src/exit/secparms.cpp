// MQXR_SEC_PARMS: which user id the channel agent works under.
#include <cstring>

#include "core/text.h"
#include "exit/exit.h"
#include "log/log.h"
#include "log/names.h"

// InsertLongMCAUser: writes a kept MCA user into the channel definition.
// The long user ids point into the instance state, which lives until
// MQXR_TERM. Returns 0 when nothing was kept (or the record is too old
// to carry long user ids), 1 when the definition was changed.
int InsertLongMCAUser(MQCD *pCD, WorkStorage *pWS, ExitInstanceState *pState) {
    const int tl = pWS->set.lTraceLevel;
    if (tl > 7) {
        LogData(8, "InsertLongMCAUser() Entered", pWS);
        LogFmt(8, pWS, "LongMCAUser %s", pState ? pState->LongMCAUser : "");
    }
    if (pState == nullptr || pState->LongMCAUser[0] == '\0') return 0;
    if (MQCDHas(pCD->Version, 2)) {
        std::memcpy(pCD->MCAUserIdentifier, "NoBody\0     ", 12);
        std::memcpy(pCD->RemoteUserIdentifier, " \0          ", 12);
    }
    if (MQCDHas(pCD->Version, 6)) {
        MQLONG len = static_cast<MQLONG>(std::strlen(pState->LongMCAUser));
        pCD->LongMCAUserIdLength = len;
        pCD->LongRemoteUserIdLength = len;
        pCD->LongMCAUserIdPtr = pState->LongMCAUser;
        pCD->LongRemoteUserIdPtr = pState->LongMCAUser;
    }
    if (tl > 7) LogData(2, "InsertLongMCAUser() Done ", pWS);
    return 1;
}

namespace {

// Bounded view of a long user id the agent handed us: null pointers and
// negative or huge lengths count as empty.
int ShownLength(const void *ptr, MQLONG len) {
    if (ptr == nullptr || len <= 0) return 0;
    if (len > kMsgBufSize - 1) len = kMsgBufSize - 1;  // no more than a line can show
    return static_cast<int>(FieldLen(static_cast<const char *>(ptr), static_cast<size_t>(len)));
}

// Whether the user id of the security parameters presents no user: none
// at all, or one that begins with a blank or a NUL (as a remote user id
// that does counts as blank).
bool PresentsNoUser(const MQCSP *pCSP) {
    if (pCSP->CSPUserIdPtr == nullptr || pCSP->CSPUserIdLength <= 0) return true;
    const char first = *static_cast<const char *>(pCSP->CSPUserIdPtr);
    return first == ' ' || first == '\0';
}

void ForceAuthNone(MQCSP *pCSP, WorkStorage *pWS) {
    if (pWS->set.bSecParmsOff == 1 && pCSP->AuthenticationType == MQCSP_AUTH_USER_ID_AND_PWD) {
        pCSP->AuthenticationType = MQCSP_AUTH_NONE;
        if (pWS->set.lTraceLevel > 1) LogData(1, "Security change, AuthenticationType forced to MQCSP_AUTH_NONE", pWS);
    }
}

}  // namespace

// HandleSecParms: the MQXR_SEC_PARMS call. The response stays MQXCC_OK.
void HandleSecParms(MQCXP *pCXP, MQCD *pCD, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    if (tl > 1) LogData(2, "======= SEC_PARMS ======", pWS);
    if (pCXP->Version <= 4) return;
    if (tl > 7) {
        // The first 224 bytes, or fewer when the record is older than that.
        MQLONG v = pCXP->Version > kMQCXPCurrentVersion ? kMQCXPCurrentVersion : pCXP->Version;
        HexDump(pCXP, kMQCXPLength[v] < 224 ? kMQCXPLength[v] : 224, pWS);
    }
    if (!MQCXPHas(pCXP->Version, 6) || pCXP->SecurityParms == nullptr) {
        if (tl > 0) LogData(1, "SecurityParms is empty", pWS);
        return;
    }
    MQCSP *pCSP = pCXP->SecurityParms;
    if (tl > 0)
        LogFmt(1, pWS, "pWS->bUseSecurityParms %d AuthenticationType %s (%d) Bypass Sec. Parms %d",
               pWS->set.bUseSecurityParms, MQAuthenticationType(pCXP), static_cast<int>(pCSP->AuthenticationType),
               pWS->set.bSecParmsOff);
    if (pWS->set.bUseSecurityParms == 1) {
        if (pWS->set.bSecParmsOff == 1 && pCSP->AuthenticationType == MQCSP_AUTH_USER_ID_AND_PWD) {
            ForceAuthNone(pCSP, pWS);
            return;
        }
        if (pCSP->AuthenticationType == MQCSP_AUTH_USER_ID_AND_PWD && MQCDHas(pCD->Version, 6) &&
            pCD->LongMCAUserIdLength > 0) {
            if (PresentsNoUser(pCSP)) {
                // Handed over, an empty id would erase the channel's MCA
                // user and let the agent work under its own id.
                const int ml = ShownLength(pCD->LongMCAUserIdPtr, pCD->LongMCAUserIdLength);
                LogFmt(0, pWS,
                       "USESECPARMS=Y: the security parameters of Channel [%s] hold an empty user id, the MCA user "
                       "[%.*s] of the channel is kept",
                       pWS->call.ChannelName, ml, ml ? static_cast<const char *>(pCD->LongMCAUserIdPtr) : "");
                return;
            }
            if (tl > 1)
                LogFmt(1, pWS, "Setting MCAUserId from CSPUserId [%.*s]",
                       ShownLength(pCSP->CSPUserIdPtr, pCSP->CSPUserIdLength),
                       static_cast<const char *>(pCSP->CSPUserIdPtr));
            pCD->LongMCAUserIdPtr = pCSP->CSPUserIdPtr;
            pCD->LongMCAUserIdLength = pCSP->CSPUserIdLength;
        }
        return;
    }
    InsertLongMCAUser(pCD, pWS, pWS->call.pState);
    if (tl > 7 && MQCDHas(pCD->Version, 6)) {
        int ml = ShownLength(pCD->LongMCAUserIdPtr, pCD->LongMCAUserIdLength);
        int rl = ShownLength(pCD->LongRemoteUserIdPtr, pCD->LongRemoteUserIdLength);
        LogFmt(8, pWS, "Long MCA LongMCAUserIdPtr: [%.*s]  %ld LongRemoteUserIdPtr: [%.*s]  %ld MCA: [%.*s]", ml,
               ml ? static_cast<const char *>(pCD->LongMCAUserIdPtr) : "", static_cast<long>(pCD->LongMCAUserIdLength),
               rl, rl ? static_cast<const char *>(pCD->LongRemoteUserIdPtr) : "",
               static_cast<long>(pCD->LongRemoteUserIdLength),
               rlnts(static_cast<int>(FieldLen(pCD->MCAUserIdentifier, 12)), pCD->MCAUserIdentifier),
               pCD->MCAUserIdentifier);
    }
    ForceAuthNone(pCSP, pWS);
}
