// The partner-name and protocol-level filters of the decision chain.
#include <cstdio>
#include <cstring>

#include "checks/checks.h"
#include "checks/fields.h"
#include "core/text.h"
#include "log/log.h"

namespace {

// Characters of MQCXP.PartnerName that count: on a server-connection
// channel the field holds the client's logged-on user id, of which the
// first 12 characters are used; on every other channel the partner queue
// manager's name, all 48.
int PartnerNameSize(const MQCD *pCD) { return pCD->ChannelType == MQCHT_SVRCONN ? 12 : 48; }

}  // namespace

// CheckPartnerName: the partner name presented (12 or 48 characters by
// channel type, without trailing blanks) against the PartnerName= list,
// case-sensitively; BLANK_USERID followed by a separator admits an empty
// name. Passes when there is no list or an element matches, else refuses.
CheckResult CheckPartnerName(MQCD *pCD, MQCXP *pCXP, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    char presented[49];
    const int shown = ShownLength(MQCXPHas(pCXP->Version, 3), pCXP->PartnerName, PartnerNameSize(pCD));
    CopyField(presented, sizeof presented, pCXP->PartnerName, static_cast<size_t>(shown), nullptr);
    if (tl > 2) LogData(3, "CheckPartnerName() Entered", pWS);
    if (pWS->set.PartnerName[0] != '\0') {
        if (tl > 2) LogFmt(3, pWS, "  Remote PartnerName [%s] list [%s]", presented, pWS->set.PartnerName);
        char rule[kRuleTextSize];  // as much of the list as a rule's text shows
        JoinText(rule, sizeof rule, {pWS->set.PartnerName, ";"});
        NoteRule(pWS, "CheckPartnerName", pWS->set.PartnerSource, "PartnerName=", rule, std::strlen(rule));
        if (wildcmplist(pWS->set.PartnerName, presented, 1, pWS) != 1) {
            LogRefusal(pWS, "PartnerName check failed [%s] list [%s]", presented, pWS->set.PartnerName);
            return CheckResult::kRefuse;
        }
    }
    if (tl > 2) LogData(3, "CheckPartnerName() Done", pWS);
    return CheckResult::kPass;
}

// CheckFAP: the protocol level the partner negotiated against FAP=.
// kNotChecked when no level is required; passes when the presented level
// reaches it, refuses when it is lower. A parameter block too old to carry the level
// presents level 0.
CheckResult CheckFAP(MQCXP *pCXP, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    if (pWS->set.lFAPLevel == -1) {
        if (tl > 2) LogData(3, "CheckFAP() Skipped", pWS);
        return CheckResult::kNotChecked;
    }
    if (tl > 2) LogData(3, "CheckFAP() Entered", pWS);
    const long presented = MQCXPHas(pCXP->Version, 3) ? static_cast<long>(pCXP->FAPLevel) : 0L;
    char rule[24];
    std::snprintf(rule, sizeof rule, "%d;", pWS->set.lFAPLevel);
    NoteRule(pWS, "CheckFAP", pWS->set.FapSource, "FAP=", rule, std::strlen(rule));
    CheckResult result = CheckResult::kPass;
    if (presented < static_cast<long>(pWS->set.lFAPLevel)) {
        LogRefusal(pWS, "FAP Level check failed for ChannelName=[%s] Req. level=%ld, presented FAP level=%ld",
               pWS->call.ChannelName, static_cast<long>(pWS->set.lFAPLevel), presented);
        result = CheckResult::kRefuse;
    }
    if (tl > 2) LogData(3, "CheckFAP() Done", pWS);
    return result;
}
