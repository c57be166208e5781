// The MCA user a rule of the decision chain chooses for its instance.
#include "checks/checks.h"
#include "core/text.h"
#include "log/log.h"

// SetLongMCAUser: keeps text (its first 65 characters) as the MCA user
// chosen for this instance; a later choice replaces an earlier one.
void SetLongMCAUser(const char *text, WorkStorage *pWS) {
    if (pWS->lTraceLevel > 1) {
        LogData(2, "SetLongMCAUser() Entered", pWS);
        LogFmt(2, pWS, "LongMCAUser kept [%s]", text ? text : "");
    }
    if (pWS->pState == nullptr) return;
    CopyText(pWS->pState->LongMCAUser, sizeof pWS->pState->LongMCAUser, text);
}
