// The audit record of a call, built from the MQCXP, the MQCD and the work
// storage, and handed to the log's record writer.
#include "exit/audit.h"

#include <cstring>
#include <string_view>

#include "core/text.h"
#include "log/audit.h"
#include "log/names.h"

namespace {

// A blank-padded field of n bytes up to its first NUL, without trailing
// blanks.
std::string_view Trimmed(const char *field, size_t n) {
    const size_t len = FieldLen(field, n);
    return std::string_view(field, static_cast<size_t>(rlnts(static_cast<int>(len), field)));
}

// A text the agent handed by pointer and length, up to its first NUL and
// at most kAuditLongMax bytes; empty for a null pointer or a length of 0
// or less.
std::string_view Pointed(const void *ptr, long len) {
    if (ptr == nullptr || len <= 0) return {};
    const size_t n = static_cast<size_t>(len) < kAuditLongMax ? static_cast<size_t>(len) : kAuditLongMax;
    const char *p = static_cast<const char *>(ptr);
    return std::string_view(p, FieldLen(p, n));
}

// The MQCHT_ name of the channel type, else its number (into digits).
std::string_view ChannelTypeText(const MQCD *pCD, char *digits, size_t size) {
    const char *name = MQChannelType(pCD);
    if (std::strncmp(name, "MQCHT_", 6) == 0) return name;
    AppendDecimal(digits, 0, size, static_cast<long>(pCD->ChannelType), 1, ' ');
    return digits;
}

// The connection as the call brought it; what was decided is the caller's.
void FillConnection(AuditRecord *r, const MQCXP *pCXP, const MQCD *pCD, const WorkStorage *pWS, char *digits,
                    size_t digitsSize) {
    StampAuditRecord(r);
    r->qmgr = Trimmed(pCD->QMgrName, sizeof pCD->QMgrName);
    r->channel = Trimmed(pCD->ChannelName, sizeof pCD->ChannelName);
    r->channelType = ChannelTypeText(pCD, digits, digitsSize);
    r->reason = MQExitReason(pCXP);
    r->scydata = Trimmed(pCD->SecurityUserData, sizeof pCD->SecurityUserData);
    r->conname = pWS->conn.ConName;
    const ExitInstanceState *st = pWS->call.pState;
    if (st != nullptr) {
        r->remoteUser = st->AuditRemoteUser;
        r->definitionMcaUser = st->AuditDefinitionMCAUser;
    } else if (MQCDHas(pCD->Version, 2)) {
        r->remoteUser = Trimmed(pCD->RemoteUserIdentifier, sizeof pCD->RemoteUserIdentifier);
        r->definitionMcaUser = Trimmed(pCD->MCAUserIdentifier, sizeof pCD->MCAUserIdentifier);
    }
    r->hasPartner = MQCXPHas(pCXP->Version, 3);
    if (r->hasPartner) {
        r->partner = Trimmed(pCXP->PartnerName, sizeof pCXP->PartnerName);
        r->fap = pCXP->FAPLevel;
    }
    if (MQCDHas(pCD->Version, 7)) r->sslPeer = Pointed(pCD->SSLPeerNamePtr, pCD->SSLPeerNameLength);
    if (MQCXPHas(pCXP->Version, 6)) {
        r->sslIssuer = Pointed(pCXP->SSLRemCertIssNamePtr, pCXP->SSLRemCertIssNameLength);
        // The user id of the security parameters only: never the password.
        if (const MQCSP *csp = pCXP->SecurityParms) {
            r->clientUser = Pointed(csp->CSPUserIdPtr, csp->CSPUserIdLength);
            r->hasClientUser = !r->clientUser.empty();
        }
    }
    r->active = -1;
    r->limit = pWS->set.lMaxChannelActive >= 0 ? pWS->set.lMaxChannelActive : -1;
}

// The MCA user MQXR_SEC_PARMS handed over: the long MCA user id, when the
// call changed it, and the short one the definition's field holds now.
void FillHandedMcaUser(AuditRecord *r, const MQCD *pCD, const WorkStorage *pWS) {
    if (!MQCDHas(pCD->Version, 6)) return;
    if (pCD->LongMCAUserIdPtr == pWS->call.pAuditLongMCAUser &&
        pCD->LongMCAUserIdLength == pWS->call.lAuditLongMCAUserLength)
        return;
    r->mcaLong = Pointed(pCD->LongMCAUserIdPtr, pCD->LongMCAUserIdLength);
    r->hasMcaUser = true;
    r->mcaShort = Trimmed(pCD->MCAUserIdentifier, sizeof pCD->MCAUserIdentifier);
}

// The record's outcome for a verdict's: a failure is a refusal to whoever
// reads the records, and a warned call is told apart.
const char *RecordedOutcome(VerdictOutcome outcome) {
    switch (outcome) {
        case VerdictOutcome::kAccepted: return "accepted";
        case VerdictOutcome::kWarned: return "warned";
        case VerdictOutcome::kRefused:
        case VerdictOutcome::kFailed:
        case VerdictOutcome::kNone: break;
    }
    return "refused";
}

// What was decided, all of it from the call's verdict: the outcome, what
// decided, the rule that decided the call as a whole, the MCA user a rule
// chose (for a call let through) and a limited channel's count.
void FillDecision(AuditRecord *r, const Verdict &v) {
    r->outcome = RecordedOutcome(v.outcome);
    if (v.filter != nullptr) r->filter = v.filter;
    if (const DecidingRule *rule = MainRule(&v)) {
        r->hasRule = true;
        r->ruleFile = rule->file;
        r->ruleLine = rule->line;
        r->ruleText = rule->text;
    }
    const bool passes = v.outcome == VerdictOutcome::kAccepted || v.outcome == VerdictOutcome::kWarned;
    if (passes && v.bMcaUser) {
        r->hasMcaUser = true;
        r->mcaShort = v.mcaShort;
        r->mcaLong = v.mcaLong;
    }
    if (v.bLimited) {
        r->active = v.active;
        r->limit = v.limit;
    }
}

}  // namespace

void AuditBegin(const MQCXP *pCXP, const MQCD *pCD, WorkStorage *pWS) {
    ExitInstanceState *st = pWS->call.pState;
    if (st != nullptr && pCXP->ExitReason == MQXR_INIT && MQCDHas(pCD->Version, 2)) {
        CopyField(st->AuditRemoteUser, sizeof st->AuditRemoteUser, pCD->RemoteUserIdentifier,
                  Trimmed(pCD->RemoteUserIdentifier, sizeof pCD->RemoteUserIdentifier).size(), nullptr);
        CopyField(st->AuditDefinitionMCAUser, sizeof st->AuditDefinitionMCAUser, pCD->MCAUserIdentifier,
                  Trimmed(pCD->MCAUserIdentifier, sizeof pCD->MCAUserIdentifier).size(), nullptr);
    }
    if (pWS->set.bAuditRecords != 1) return;
    pWS->table.lActiveCount = -1;  // not known until the table is read
    pWS->call.pAuditLongMCAUser = nullptr;
    pWS->call.lAuditLongMCAUserLength = 0;
    if (MQCDHas(pCD->Version, 6)) {
        pWS->call.pAuditLongMCAUser = pCD->LongMCAUserIdPtr;
        pWS->call.lAuditLongMCAUserLength = pCD->LongMCAUserIdLength;
    }
}

void AuditDecision(const MQCXP *pCXP, const MQCD *pCD, WorkStorage *pWS) {
    if (pWS->set.bAuditRecords != 1) return;
    AuditRecord r{};
    char digits[24];
    FillConnection(&r, pCXP, pCD, pWS, digits, sizeof digits);
    if (pCXP->ExitReason == MQXR_TERM) {
        r.outcome = "closed";
        if (r.limit >= 0) r.active = pWS->table.lActiveCount;
    } else if (pCXP->ExitReason == MQXR_SEC_PARMS) {
        // Nothing is decided here; the record says what was handed over.
        r.outcome = pCXP->ExitResponse == MQXCC_OK ? "accepted" : "refused";
        if (pCXP->ExitResponse == MQXCC_OK && MQCDHas(pCD->Version, 2)) FillHandedMcaUser(&r, pCD, pWS);
    } else {
        FillDecision(&r, pWS->verdict);
    }
    WriteAuditRecord(r, pWS);
}

void AuditLimitCheck(const MQCXP *pCXP, const MQCD *pCD, WorkStorage *pWS) {
    if (pWS->set.bAuditRecords != 1) return;
    AuditRecord r{};
    char digits[24];
    FillConnection(&r, pCXP, pCD, pWS, digits, sizeof digits);
    FillDecision(&r, pWS->verdict);
    WriteAuditRecord(r, pWS);
}
