// The MCA user a rule of the decision chain chooses for its instance.
#include "checks/checks.h"
#include "core/text.h"
#include "log/log.h"

// SetLongMCAUser: keeps text (its first 65 characters) as the MCA user
// chosen for this instance; a later choice replaces an earlier one. The
// verdict names the choice and, as its rule, the rule the filter noted
// last: the one applying its MCA= now.
void SetLongMCAUser(const char *text, WorkStorage *pWS) {
    Verdict &v = pWS->verdict;
    v.bMcaUser = 1;
    CopyText(v.mcaLong, sizeof v.mcaLong, text != nullptr ? text : "");
    v.mcaRule = v.lastRule;
    if (pWS->set.lTraceLevel > 1) {
        LogData(2, "SetLongMCAUser() Entered", pWS);
        LogFmt(2, pWS, "LongMCAUser kept [%s]", text ? text : "");
    }
    if (pWS->call.pState == nullptr) return;
    CopyText(pWS->call.pState->LongMCAUser, sizeof pWS->call.pState->LongMCAUser, text);
}
