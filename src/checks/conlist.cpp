// CON= rules: a connection pattern, the user ids allowed from there, and
// what the first fitting rule does (refuse, set the MCA user, or accept).
#include <cstring>

#include "checks/checks.h"
#include "core/text.h"
#include "log/log.h"
#include "log/names.h"

namespace {

// The outcome of trying one rule against the connection.
enum RuleFit { kRuleSkipped, kRuleFits, kRuleRefuses };

// Whether the connection pattern (field 1) of a rule matches ConName. A
// host name (NamesHost, as for Patterns=) is resolved first; a name that
// does not resolve matches no connection name at all, the empty one
// included; one that does matches by any address it stands for
// (ResolveHostPattern). An address pattern, an IPv6 one too, is compared
// as text.
bool PatternMatches(const char *field1, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    const char *pattern = field1;
    if (NamesHost(field1)) {
        if (tl > 2) LogData(3, "  Need hostname lookup", pWS);
        HostAddresses hosts;
        long rc = ResolveHostPattern(field1, pWS->conn.ConName, &hosts, pWS);
        if (tl > 1)
            LogFmt(2, pWS, "  GetHostIP() on hostname [%s] returned [%s] rc (0=OK) %ld", field1, hosts.shown, rc);
        if (tl > 7) HexDump(pWS->conn.ConName, kConNameSize - 1, pWS);
        const int which = rc == 0 ? HostAddressMatch(&hosts, pWS->conn.ConName, pWS) : -1;
        if (which < 0) return false;
        if (tl > 0) LogFmt(1, pWS, "  CON Pattern matched [%s] CON name [%s]", hosts.text[which], pWS->conn.ConName);
        return true;
    }
    // The connection name is dumped for every rule that got this far, the
    // ones whose host name did not resolve included.
    if (tl > 7) HexDump(pWS->conn.ConName, kConNameSize - 1, pWS);
    if (!wildcmp(pattern, pWS->conn.ConName, pWS)) return false;
    if (tl > 0) LogFmt(1, pWS, "  CON Pattern matched [%s] CON name [%s]", pattern, pWS->conn.ConName);
    return true;
}

// Whether the user field (field 2) fits RemUID. "BLANK_USERID" as the
// whole field stands for the empty user id when blank ids are allowed.
bool UserFits(const char *users, WorkStorage *pWS) {
    if (pWS->set.bAllowBlankUserID == 1 && std::strcmp(users, "BLANK_USERID") == 0 && pWS->conn.RemUID[0] == '\0') return true;
    return wildcmplist(users, pWS->conn.RemUID, 1, pWS) == 1;
}

// Tries rule i; on kRuleFits its user field is left in users.
RuleFit TryRule(int i, char *users, size_t usersSize, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    char rule[kRuleSize];
    CopyField(rule, sizeof rule, pWS->set.CONList[i], sizeof pWS->set.CONList[i], nullptr);
    if (tl > 1) LogFmt(2, pWS, "  CONList[%ld] = [%s]", static_cast<long>(i), rule);

    char field1[kRuleSize];
    int len = RuleField(rule, 0, field1, sizeof field1);
    if (len < 0) return kRuleSkipped;
    if (tl > 0) LogFmt(1, pWS, "  CON Pattern: [%s]", field1);
    if (len > kConPatternMax) {
        // The configuration refuses such a rule when it is read; met here
        // all the same, it is not cut into a pattern nobody wrote.
        NoteFailure(&pWS->verdict);
        LogRefusal(pWS, "Connection refused, CON connection pattern too long, max [%d] was [%d]", kConPatternMax, len);
        return kRuleRefuses;
    }
    if (!PatternMatches(field1, pWS)) return kRuleSkipped;

    if (RuleField(rule, 1, users, usersSize) < 0) {
        if (tl > 1) LogData(2, "  CheckCONList User was not specified.", pWS);
        return kRuleSkipped;
    }
    if (pWS->set.bUseridAnyCase == 1) {
        if (tl > 2) LogFmt(3, pWS, "  ConUserid Before strupr [%s]", users);
        i_strupr(users);
        if (tl > 2) LogFmt(3, pWS, "  ConUserid After strupr [%s]", users);
    }
    if (tl > 0) LogFmt(1, pWS, "  CON Userid: [%s]", users);
    return UserFits(users, pWS) ? kRuleFits : kRuleSkipped;
}

// The MCA user of the channel definition as text: up to its first NUL,
// without trailing blanks.
void DefinedMCAUser(const MQCD *pCD, char *out, size_t outSize) {
    size_t n = FieldLen(pCD->MCAUserIdentifier, sizeof pCD->MCAUserIdentifier);
    n = static_cast<size_t>(rlnts(static_cast<int>(n), pCD->MCAUserIdentifier));
    CopyField(out, outSize, pCD->MCAUserIdentifier, n, nullptr);
}

// The action MCA=value of the deciding rule: passes when the MCA user was
// set, refuses the connection otherwise.
CheckResult ApplyMCA(const char *value, MQCD *pCD, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    if (tl > 1) LogData(2, "  CON MCA= specified", pWS);
    if (tl > 2) LogData(3, pWS->set.bRespectMCA == 1 ? "  RespectMCA was specified.." : "  RespectMCA was not specified...", pWS);
    const size_t len = std::strlen(value);
    if (len == 0 || len > static_cast<size_t>(kMCAUserMax)) {
        // Refused when the configuration is read; never cut or left blank.
        NoteFailure(&pWS->verdict);
        LogRefusal(pWS, "Connection refused, CON MCA= user id empty or too long, max [%d] was [%ld]", kMCAUserMax,
               static_cast<long>(len));
        return CheckResult::kRefuse;
    }
    if (!MQCDHas(pCD->Version, 2)) {
        // A channel definition this old has no MCA user to set.
        NoteFailure(&pWS->verdict);
        LogRefusal(pWS, "Connection refused, CON MCA= cannot be applied to a channel definition of version %ld",
               static_cast<long>(pCD->Version));
        return CheckResult::kRefuse;
    }
    if (std::strcmp(value, "*") == 0) {
        // The received user id becomes the MCA user. A blank one would
        // erase the definition's MCA user and let the agent run as itself.
        if (pWS->conn.RemUID[0] == '\0') {
            LogRefusal(pWS, "%s", "Connection refused, CON MCA=* with a blank remote user id");
            return CheckResult::kRefuse;
        }
        SetMCAField(pCD, pWS->conn.RemUID);
        SetLongMCAUser(pWS->conn.RemUID, pWS);
        LogFmt(0, pWS, "  CON Set MCA userid to [%s] from received remote user", pWS->conn.RemUID);
        return CheckResult::kPass;
    }
    if (pWS->set.bRespectMCA == 1) {
        char defined[kRemUIDSize];
        DefinedMCAUser(pCD, defined, sizeof defined);
        if (std::strcmp(value, defined) != 0) {
            LogRefusal(pWS, "%s", "Connection refused, RespectMCA specified");
            return CheckResult::kRefuse;
        }
    }
    if (pWS->set.bQuiet != 1) LogFmt(0, pWS, "  CON Set MCA userid to [%s] from [%s]", value, pWS->conn.RemUID);
    SetMCAField(pCD, value);
    SetLongMCAUser(value, pWS);
    return CheckResult::kPass;
}

// The rule i as the one the filter decided by.
void NoteConRule(int i, WorkStorage *pWS) {
    char rule[kRuleSize];
    CopyField(rule, sizeof rule, pWS->set.CONList[i], sizeof pWS->set.CONList[i], nullptr);
    NoteRule(pWS, "CheckCONList", pWS->set.CONSource[i], "CON=", rule, std::strlen(rule));
}

CheckResult Done(CheckResult rc, WorkStorage *pWS) {
    if (pWS->set.lTraceLevel > 2) LogData(3, "CheckCONList() Done", pWS);
    return rc;
}

}  // namespace

// CheckCONList: the first rule whose connection pattern and user field fit
// decides. Passes when there are no rules or the deciding rule does not
// refuse; refuses when no rule fits, the rule says BLOCK, or RespectMCA forbids its MCA=.
// The rules themselves are left as they are.
CheckResult CheckCONList(MQCD *pCD, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    if (tl > 2) LogData(3, "CheckCONList() Entered", pWS);
    int count = pWS->set.lCONCount;
    if (count <= 0) return Done(CheckResult::kPass, pWS);
    if (count > kConListMax) count = kConListMax;

    char users[kRuleSize];
    int deciding = -1;
    for (int i = 0; i < count && deciding < 0; ++i) {
        switch (TryRule(i, users, sizeof users, pWS)) {
            case kRuleFits: deciding = i; break;
            case kRuleRefuses: NoteConRule(i, pWS); return Done(CheckResult::kRefuse, pWS);
            case kRuleSkipped: break;
        }
    }
    if (deciding < 0) {
        if (tl > 0) LogData(1, "  CheckCONList leave return 1 (Failed)", pWS);
        return Done(CheckResult::kRefuse, pWS);
    }
    if (tl > 0) LogFmt(1, pWS, "  CON/RemUid Pattern matched [%s] RemUID [%s]", users, pWS->conn.RemUID);

    NoteConRule(deciding, pWS);
    char rule[kRuleSize], action[kRuleSize];
    CopyField(rule, sizeof rule, pWS->set.CONList[deciding], sizeof pWS->set.CONList[deciding], nullptr);
    RuleField(rule, 2, action, sizeof action);
    if (std::strcmp(action, "BLOCK") == 0) {
        LogRefusal(pWS, "%s", "Connection refused, CON was requested blocked");
        return Done(CheckResult::kRefuse, pWS);
    }
    if (std::strncmp(action, "MCA=", 4) == 0 && ApplyMCA(action + 4, pCD, pWS) != CheckResult::kPass) return Done(CheckResult::kRefuse, pWS);
    if (tl > 0) LogData(1, "  CheckCONList leave return 0 (OK)", pWS);
    return Done(CheckResult::kPass, pWS);
}
