// BlockExit: one call of the channel agent, start to end.
#include <cstdlib>
#include <cstring>

#include "checks/checks.h"
#include "config/config.h"
#include "config/scydata.h"
#include "core/text.h"
#include "exit/audit.h"
#include "exit/exit.h"
#include "exit/state.h"
#include "exit/storage.h"
#include "limit/limit.h"
#include "log/log.h"
#include "log/names.h"
#include "platform/platform.h"

namespace {

// Characters of a blank-padded field of the MQCD without trailing blanks,
// or 0 when the record's version does not carry the field.
int FieldShown(const MQCD *pCD, MQLONG since, const char *field, int size) {
    if (!MQCDHas(pCD->Version, since)) return 0;
    return rlnts(static_cast<int>(FieldLen(field, static_cast<size_t>(size))), field);
}

struct CallNames {
    int chlLen;
    const char *chl;
    int userLen;
    const char *user;
    int conLen;
};

CallNames NamesOf(const MQCD *pCD, const WorkStorage *pWS) {
    CallNames n;
    n.chl = pCD->ChannelName;
    n.chlLen = FieldShown(pCD, 1, pCD->ChannelName, 20);
    n.user = pCD->RemoteUserIdentifier;
    n.userLen = FieldShown(pCD, 2, pCD->RemoteUserIdentifier, 12);
    n.conLen = rlnts(static_cast<int>(std::strlen(pWS->conn.ConName)), pWS->conn.ConName);
    return n;
}

void Refuse(MQCXP *pCXP) { pCXP->ExitResponse = MQXCC_SUPPRESS_FUNCTION; }

// The verdict's refusal lines not yet written, in their order, at level 0.
void WriteVerdictLines(WorkStorage *pWS) {
    Verdict &v = pWS->verdict;
    const int lines = v.lineCount < kVerdictLines ? v.lineCount : kVerdictLines;
    for (int i = v.linesWritten < 0 ? 0 : v.linesWritten; i < lines; ++i) LogData(0, v.lines[i], pWS);
}

// Answer: the one place a decided call is answered: the verdict's refusal
// lines are written in their order, the response follows from its outcome
// (a warned call is let through), and the instance keeps the verdict for a
// program that loads the module.
void Answer(MQCXP *pCXP, WorkStorage *pWS) {
    Verdict &v = pWS->verdict;
    v.bHeld = 0;
    WriteVerdictLines(pWS);
    const bool passes = v.outcome == VerdictOutcome::kAccepted || v.outcome == VerdictOutcome::kWarned;
    pCXP->ExitResponse = passes ? MQXCC_OK : MQXCC_SUPPRESS_FUNCTION;
    if (pWS->call.pState != nullptr) pWS->call.pState->lastVerdict = v;
}

// The verdict of a call refused (or, for failed, not decided) by filter,
// with the chain's own line after the filter's.
void Refused(MQCXP *pCXP, WorkStorage *pWS, VerdictOutcome outcome, const char *filter) {
    Decide(&pWS->verdict, outcome, filter);
    Answer(pCXP, pWS);
}

// Warned: a refusal by filter that warn-only mode lets through. The lines
// the refusal would have written go out now, followed by the line that
// says it was let through, all at the system log's warning priority; the
// verdict keeps the first would-be refusal (its filter, rule and lines)
// and drops the lines of later ones once written.
void Warned(const MQCD *pCD, WorkStorage *pWS, const char *filter) {
    Verdict &v = pWS->verdict;
    const int priority = pWS->set.lSysLogPriority;
    pWS->set.lSysLogPriority = plat::kLogWarning;
    WriteVerdictLines(pWS);
    const CallNames n = NamesOf(pCD, pWS);
    LogFmt(0, pWS, "Connection would be refused (WarnOnly), Channel [%.*s] ConName [%.*s] User [%.*s]", n.chlLen,
           n.chl, n.conLen, pWS->conn.ConName, n.userLen, n.user);
    pWS->set.lSysLogPriority = priority;
    if (v.outcome == VerdictOutcome::kWarned) {
        v.lineCount = v.linesWritten;
        return;
    }
    v.linesWritten = v.lineCount < kVerdictLines ? v.lineCount : kVerdictLines;
    // The filter's rule is the one it noted last, when it noted one.
    const int r = v.lastRule;
    const bool own = r >= 0 && r < v.ruleCount && v.rules[r].filter != nullptr && std::strcmp(v.rules[r].filter, filter) == 0;
    v.warnedRule = own ? r : -1;
    Decide(&v, VerdictOutcome::kWarned, filter);
}

// RefusedBy: filter refused the call. True when the call is answered so
// and the chain stops; false when warn-only mode lets the chain go on. A
// refusal the filter noted as a failure is answered as one in every mode.
bool RefusedBy(MQCXP *pCXP, MQCD *pCD, WorkStorage *pWS, const char *filter) {
    const bool failure = pWS->verdict.bFailure == 1;
    if (pWS->set.bWarnOnly == 1 && !failure) {
        Warned(pCD, pWS, filter);
        return false;
    }
    Refused(pCXP, pWS, failure ? VerdictOutcome::kFailed : VerdictOutcome::kRefused, filter);
    return true;
}

// The MCA user of an accepted verdict as the channel definition now holds
// it: its 12 characters up to a NUL, without trailing blanks.
void NoteShortMCAUser(const MQCD *pCD, Verdict *v) {
    if (!v->bMcaUser || !MQCDHas(pCD->Version, 2)) return;
    const int n = rlnts(static_cast<int>(FieldLen(pCD->MCAUserIdentifier, 12)), pCD->MCAUserIdentifier);
    CopyField(v->mcaShort, sizeof v->mcaShort, pCD->MCAUserIdentifier, static_cast<size_t>(n), nullptr);
}

// RememberPlace: the instance was counted into the channel table; its
// MQXR_TERM gives the place back to the same table and entry.
void RememberPlace(const WorkStorage *pWS, ExitInstanceState *pState) {
    TablePlace &p = pState->place;
    p.bTaken = 1;
    p.bTmpPath = pWS->set.bTmpPath;
    p.lExitParmsVersion = pWS->call.lExitParmsVersion;
    CopyText(p.QMgrName, sizeof p.QMgrName, pWS->call.QMgrName);
    CopyText(p.ChannelName, sizeof p.ChannelName, pWS->call.ChannelName);
    CopyText(p.QMgrPrefix, sizeof p.QMgrPrefix, pWS->found.QMgrPrefix);
    CopyText(p.QMgrDirectory, sizeof p.QMgrDirectory, pWS->found.QMgrDirectory);
}

// GivesPlaceBack: MQXR_INIT counted the instance in. A place is given back
// exactly when one was taken: not after a first call refused before the
// count or with no table to reach, nor for a limit that appeared in the
// file while the instance ran; and also when the limit left the file
// meanwhile. So the count of the other instances stays true.
bool GivesPlaceBack(const ExitInstanceState *pState) { return pState != nullptr && pState->place.bTaken; }

// GiveBackPlace: counts the instance out of the table and entry it was
// counted into, whatever this call's records hold.
void GiveBackPlace(MQCD *pCD, WorkStorage *pWS, ExitInstanceState *pState) {
    if (!GivesPlaceBack(pState)) return;
    const TablePlace &p = pState->place;
    pWS->set.bTmpPath = p.bTmpPath;
    pWS->call.lExitParmsVersion = p.lExitParmsVersion;
    CopyText(pWS->call.QMgrName, sizeof pWS->call.QMgrName, p.QMgrName);
    CopyText(pWS->call.ChannelName, sizeof pWS->call.ChannelName, p.ChannelName);
    CopyText(pWS->found.QMgrPrefix, sizeof pWS->found.QMgrPrefix, p.QMgrPrefix);
    CopyText(pWS->found.QMgrDirectory, sizeof pWS->found.QMgrDirectory, p.QMgrDirectory);
    deductStatusQ(pCD, pWS);
    pState->place.bTaken = 0;
}

// A call that cannot be served: refused, except that a closing instance
// still gives back its place and the state its area anchors, and is
// answered MQXCC_OK.
void RefuseUnlessClosing(MQCXP *pCXP, WorkStorage *pWS) {
    if (pCXP->ExitReason == MQXR_TERM) {
        ExitInstanceState *pState = FindInstanceState(pCXP->ExitUserArea);
        if (pWS != nullptr) {
            pWS->set.lMaxChannelActive = -1;  // no configuration read: the entry keeps its limit
            GiveBackPlace(nullptr, pWS, pState);
        }
        FreeInstanceState(pState);
        pCXP->ExitResponse = MQXCC_OK;
    } else {
        Refuse(pCXP);
    }
}

// The clean-up of MQXR_TERM after a failed initialisation: give back the
// instance's place in the channel table and free the state.
void TermCleanup(MQCD *pCD, WorkStorage *pWS, ExitInstanceState *pState) {
    if (GivesPlaceBack(pState)) {
        GiveBackPlace(pCD, pWS, pState);
        LogData(2, "======= TERM ======", pWS);
    }
    FreeInstanceState(pState);
    LogData(3, "Free success", pWS);
}

// A call whose configuration could not be read: failed (by the reader the
// verdict names, else the configuration's), or at MQXR_TERM cleaned up as
// usual and answered MQXCC_OK.
void RefuseOrCleanUp(MQCXP *pCXP, MQCD *pCD, WorkStorage *pWS, ExitInstanceState *pState) {
    if (pCXP->ExitReason == MQXR_TERM) {
        TermCleanup(pCD, pWS, pState);
        pCXP->ExitResponse = MQXCC_OK;
    } else {
        Refused(pCXP, pWS, VerdictOutcome::kFailed, pWS->verdict.filter != nullptr ? pWS->verdict.filter : "config");
    }
}

// The file that Patterns=FN= names. Only the decision chain reads it, so
// each reading is its first: the lines a file writes only at an instance's
// first reading (an unknown tag, the sections that matched) are written
// here, or a refusal would never say why.
ReadResult ReadPatternsFile(const char *name, WorkStorage *pWS) {
    return ReadParameterFile(ParameterRead{name, true, "Errors in parameter file"}, pWS);
}

// UpperRemoteUser: RemUID in upper case, for comparing user ids without
// regard to case (the lists are upper-cased as they are stored).
void UpperRemoteUser(WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    if (tl > 2) LogFmt(3, pWS, "RemUID Before strupr [%s]", pWS->conn.RemUID);
    i_strupr(pWS->conn.RemUID);
    if (tl > 2) LogFmt(3, pWS, "RemUID After strupr [%s]", pWS->conn.RemUID);
}

void EndOfCall(MQCXP *pCXP, WorkStorage *pWS) {
    if (pWS->set.lTraceLevel > 2)
        LogFmt(3, pWS, "Return status Exitresponse=%s (%ld)", MQExitResponseType(pCXP),
               static_cast<long>(pCXP->ExitResponse));
}

// The decision chain of MQXR_INIT_SEC and MQXR_SEC_MSG. Sets the response
// to accept only on its last step; every refusal returns.
void DecisionChain(MQCXP *pCXP, MQCD *pCD, MQLONG *pDataLength, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    const bool cxp3 = MQCXPHas(pCXP->Version, 3);
    if (tl > 1) LogData(2, pCXP->ExitReason == MQXR_SEC_MSG ? "======= SEC_MSG ======" : "======= INIT_SEC ======", pWS);
    if (pWS->set.bQuiet == 0) {
        if (tl > 1)
            LogFmt(2, pWS, "ver=%s env=%s ExitId=%s ExitReason=%s FAP=%d ChannelType=%s", TSRN_VERSION,
                   plat::kBuildName, MQExitId(pCXP), MQExitReason(pCXP), cxp3 ? static_cast<int>(pCXP->FAPLevel) : 0,
                   MQChannelType(pCD));
        if (tl > 0) {
            LogFmt(1, pWS, "BlockExit QMgr=[%.*s] ChannelName=[%.*s] ConnName=[%.*s] Uid=[%.*s] pDataLength=%ld",
                   FieldShown(pCD, 1, pCD->QMgrName, 48), pCD->QMgrName, FieldShown(pCD, 1, pCD->ChannelName, 20),
                   pCD->ChannelName, FieldShown(pCD, 2, pCD->ConnectionName, 264), pCD->ConnectionName,
                   FieldShown(pCD, 2, pCD->RemoteUserIdentifier, 12), pCD->RemoteUserIdentifier,
                   pDataLength ? static_cast<long>(*pDataLength) : 0L);
            LogFmt(1, pWS, "BlockExit SCYDATA=[%.*s]", FieldShown(pCD, 1, pCD->SecurityUserData, 32),
                   pCD->SecurityUserData);
        }
        if (pCD->Version == 7 && pCD->SSLPeerNameLength > 0 && tl > 1) {
            int peerLen = pCD->SSLPeerNamePtr ? pCD->SSLPeerNameLength : 0;
            if (peerLen > kMsgBufSize - 1) peerLen = kMsgBufSize - 1;  // no more than a line can show
            const char *peer = pCD->SSLPeerNamePtr ? static_cast<const char *>(pCD->SSLPeerNamePtr) : "";
            peerLen = static_cast<int>(FieldLen(peer, static_cast<size_t>(peerLen)));
            LogFmt(2, pWS, "QMgr=[%.*s] Channel=[%.*s] SSLPeerName=[%.*s] SSLCipherSpec=[%.*s] SSLClientAuth=[%ld]",
                   FieldShown(pCD, 1, pCD->QMgrName, 48), pCD->QMgrName, FieldShown(pCD, 1, pCD->ChannelName, 20),
                   pCD->ChannelName, peerLen, peer, FieldShown(pCD, 7, pCD->SSLCipherSpec, 32), pCD->SSLCipherSpec,
                   static_cast<long>(pCD->SSLClientAuth));
        }
    }

    Verdict &v = pWS->verdict;
    ClearVerdict(&v);
    v.bHeld = 1;
    pCXP->ExitResponse2 = 0;

    if (pWS->set.bUseridAnyCase == 1) UpperRemoteUser(pWS);

    // A file that Patterns= names: it replaces the lists, so one that fails
    // to read or to interpret refuses, as a named file does at the start of
    // the call (the lists it would have filled are already gone).
    if (const char *fn = std::strstr(pWS->set.Patterns, "FN=")) {
        char name[kListSize];
        CopyText(name, sizeof name, fn + 3);
        const int anyCaseBefore = pWS->set.bUseridAnyCase;
        if (ReadPatternsFile(name, pWS) != ReadResult::kGoOn) {
            Refused(pCXP, pWS, VerdictOutcome::kFailed, "config");
            return;
        }
        // The file upper-cased the lists it read when it set
        // UseridUpperLowerCase=*: the remote user follows, or a blocked user
        // written in lower case would pass the blocked list.
        if (anyCaseBefore != 1 && pWS->set.bUseridAnyCase == 1) UpperRemoteUser(pWS);
    }

    for (char *p = pWS->set.Patterns; *p; ++p)
        if (*p == ',') *p = ';';
    if (char *blank = std::strchr(pWS->set.Patterns, ' ')) *blank = '\0';

    if (pWS->set.Patterns[0] != '\0' && CheckConnectionPattern(pCD, pWS) == CheckResult::kRefuse &&
        RefusedBy(pCXP, pCD, pWS, "CheckConnectionPattern")) {
        if (tl > 1) LogData(2, "Connection failure!", pWS);
        return;
    }

    CopyText(pWS->scratch.UsersShown, sizeof pWS->scratch.UsersShown, pWS->set.Users);
    if (tl > 1)
        LogFmt(2, pWS, "Users: [%s] len [%ld] %ld", pWS->scratch.UsersShown, static_cast<long>(std::strlen(pWS->scratch.UsersShown)),
               static_cast<long>(std::strlen(pWS->set.Users)));

    CallNames n = NamesOf(pCD, pWS);
    if (pWS->set.BlockUsers[0] != '\0' && CheckBlockedUserId(pCD, pWS) == CheckResult::kRefuse) {
        VerdictLine(&v, "Connection refused, Channel [%.*s] ConName [%.*s] User [%.*s] is in negative list [%s]",
                    n.chlLen, n.chl, n.conLen, pWS->conn.ConName, n.userLen, n.user, pWS->set.BlockUsers);
        if (RefusedBy(pCXP, pCD, pWS, "CheckBlockedUserId")) return;
    }
    if (pWS->set.Users[0] != '\0' && CheckUserId(pCD, pWS) == CheckResult::kRefuse) {
        VerdictLine(&v, "Connection refused, Channel [%.*s] ConName [%.*s] User [%.*s] not in positive list [%s]",
                    n.chlLen, n.chl, n.conLen, pWS->conn.ConName, n.userLen, n.user, pWS->set.Users);
        if (RefusedBy(pCXP, pCD, pWS, "CheckUserId")) return;
    }
    if (CheckPartnerName(pCD, pCXP, pWS) == CheckResult::kRefuse) {
        int size = pCD->ChannelType == MQCHT_SVRCONN ? 12 : 48;
        int partnerLen = cxp3 ? rlnts(static_cast<int>(FieldLen(pCXP->PartnerName, size)), pCXP->PartnerName) : 0;
        VerdictLine(&v,
                    "Connection refused, Channel [%.*s] ConName [%.*s] User [%.*s] PartnerName [%.*s] requested by "
                    "CheckPartnerName()",
                    n.chlLen, n.chl, n.conLen, pWS->conn.ConName, n.userLen, n.user, partnerLen, pCXP->PartnerName);
        if (RefusedBy(pCXP, pCD, pWS, "CheckPartnerName")) return;
    }
    if (CheckFAP(pCXP, pWS) == CheckResult::kRefuse) {
        VerdictLine(&v, "Connection refused, FAP check failed for Chl=[%s] Req. level=%ld, pres. lvl=%ld",
                    pWS->call.ChannelName, static_cast<long>(pWS->set.lFAPLevel), cxp3 ? static_cast<long>(pCXP->FAPLevel) : 0L);
        if (RefusedBy(pCXP, pCD, pWS, "CheckFAP")) return;
    }
    if (CheckCONList(pCD, pWS) == CheckResult::kRefuse) {
        VerdictLine(&v, "Connection refused, Channel [%.*s] ConName [%.*s] User [%.*s] was not accepted in CON=",
                    n.chlLen, n.chl, n.conLen, pWS->conn.ConName, n.userLen, n.user);
        if (RefusedBy(pCXP, pCD, pWS, "CheckCONList")) return;
    }
    if (CheckSSLList(pCD, pCXP, pWS) == CheckResult::kRefuse) {
        VerdictLine(&v,
                    "Connection refused, Channel [%.*s] ConName [%.*s] User [%.*s] SSLPeer [%s] requested by "
                    "CheckSSLList()",
                    n.chlLen, n.chl, n.conLen, pWS->conn.ConName, n.userLen, n.user, pWS->conn.SSLPeer);
        if (RefusedBy(pCXP, pCD, pWS, "CheckSSLList")) return;
    }
    const char *userFilter = nullptr;
    if (pWS->set.bAllowBlankUserID == 0 && CheckBlankUser(pCD, pWS) == CheckResult::kRefuse)
        userFilter = "CheckBlankUser";
    else if (pWS->set.bBlockMqmUsers == 1 && CheckInvalidUsers(pCD, pWS) == CheckResult::kRefuse)
        userFilter = "CheckInvalidUsers";
    if (userFilter != nullptr) {
        VerdictLine(&v, "Connection refused, Channel [%.*s] ConName [%.*s] User [%.*s]", n.chlLen, n.chl, n.conLen,
                    pWS->conn.ConName, n.userLen, n.user);
        if (RefusedBy(pCXP, pCD, pWS, userFilter)) return;
    }

    // Every flag at once fits the accept line's flags text.
    static_assert(sizeof("BlockMqmUsers=Y AllowBlankUserID=Y UseridUpperLowerCase=* ASC=Y IQNiL=1 WarnOnly=Y ") <=
                      kFlagsSize,
                  "the flags text holds every flag");
    pWS->scratch.FlagsText[0] = '\0';
    if (pWS->set.bBlockMqmUsers == 1) AppendText(pWS->scratch.FlagsText, sizeof pWS->scratch.FlagsText, "BlockMqmUsers=Y ");
    if (pWS->set.bAllowBlankUserID == 1) AppendText(pWS->scratch.FlagsText, sizeof pWS->scratch.FlagsText, "AllowBlankUserID=Y ");
    if (pWS->set.bUseridAnyCase == 1) AppendText(pWS->scratch.FlagsText, sizeof pWS->scratch.FlagsText, "UseridUpperLowerCase=* ");
    if (pWS->set.bAllowSelfSigned == 1) AppendText(pWS->scratch.FlagsText, sizeof pWS->scratch.FlagsText, "ASC=Y ");
    AppendText(pWS->scratch.FlagsText, sizeof pWS->scratch.FlagsText, pWS->set.bIncQMgr == 1 ? "IQNiL=1 " : "IQNiL=0 ");
    if (pWS->set.bWarnOnly == 1) AppendText(pWS->scratch.FlagsText, sizeof pWS->scratch.FlagsText, "WarnOnly=Y ");

    if (pWS->set.bQuiet == 0) {
        int flagsLen = rlnts(static_cast<int>(std::strlen(pWS->scratch.FlagsText)), pWS->scratch.FlagsText);
        LogFmt(0, pWS, "Connection accepted, Channel [%.*s] ConName [%.*s] Flags [%.*s] User [%s]", n.chlLen, n.chl,
               n.conLen, pWS->conn.ConName, flagsLen, pWS->scratch.FlagsText, pWS->conn.RemUID);
    }
    // A chain that only warned stays warned; it is answered as accepted.
    if (v.outcome != VerdictOutcome::kWarned) Decide(&v, VerdictOutcome::kAccepted, nullptr);
    NoteShortMCAUser(pCD, &v);
    Answer(pCXP, pWS);
    EndOfCall(pCXP, pWS);
}

void Dispatch(MQCXP *pCXP, MQCD *pCD, MQLONG *pDataLength, WorkStorage *pWS, ExitInstanceState *pState) {
    const int tl = pWS->set.lTraceLevel;
    switch (pCXP->ExitReason) {
        case MQXR_INIT:
            LogData(2, "======= INIT ======", pWS);
            if (tl > 2) LogFmt(3, pWS, "lMaxChannelActive is now %ld (before channel check) ", pWS->set.lMaxChannelActive);
            if (pWS->set.lMaxChannelActive != -1) {
                Verdict &v = pWS->verdict;
                ClearVerdict(&v);
                v.bHeld = 1;
                const int rc = CheckRunningChannels(pCD, pWS);
                // A refused instance is counted in too; its MQXR_TERM counts it out.
                if (pWS->table.bCountedIn) RememberPlace(pWS, pState);
                v.bLimited = 1;
                v.active = pWS->table.lActiveCount;
                v.limit = pWS->set.lMaxChannelActive;
                NoteRule(pWS, "CheckRunningChannels", pWS->set.MaxChlSource, "", pWS->set.MaxChlRule,
                         std::strlen(pWS->set.MaxChlRule));
                if (rc != 2) {
                    // Over the limit is a decision, which warn-only mode
                    // lets through (the instance stays counted); a table
                    // that could not be reached or held no room for the
                    // channel decided nothing.
                    bool refused = true;
                    if (pWS->table.lActiveCount < 0)
                        Refused(pCXP, pWS, VerdictOutcome::kFailed, "CheckRunningChannels");
                    else
                        refused = RefusedBy(pCXP, pCD, pWS, "CheckRunningChannels");
                    if (refused) {
                        AuditLimitCheck(pCXP, pCD, pWS);
                        if (tl > 2) LogData(3, "CheckRunningChannels - refused...", pWS);
                        return;
                    }
                } else {
                    Decide(&v, VerdictOutcome::kAccepted, "CheckRunningChannels");
                }
                Answer(pCXP, pWS);
                AuditLimitCheck(pCXP, pCD, pWS);
            }
            EndOfCall(pCXP, pWS);
            return;
        case MQXR_SEC_MSG:
        case MQXR_INIT_SEC:
            DecisionChain(pCXP, pCD, pDataLength, pWS);
            AuditDecision(pCXP, pCD, pWS);
            return;
        case MQXR_SEC_PARMS:
            HandleSecParms(pCXP, pCD, pWS);
            AuditDecision(pCXP, pCD, pWS);
            EndOfCall(pCXP, pWS);
            return;
        default:
            Refuse(pCXP);
            LogData(0, "error - unsupported exit reason", pWS);
            if (tl > 1)
                LogFmt(2, pWS, "ver=%s env=%s ExitId=%ld ExitReason=%ld ChannelType=%ld", TSRN_VERSION,
                       plat::kBuildName, static_cast<long>(pCXP->ExitId), static_cast<long>(pCXP->ExitReason),
                       static_cast<long>(pCD->ChannelType));
            return;
    }
}

// The end of a line about a call that cannot be served: a closing instance
// is let go, any other call is refused.
const char *Outcome(bool atTerm) { return atTerm ? "instance ended" : "Connection refused"; }

// The call once the work storage exists.
void RunCall(MQCXP *pCXP, MQCD *pCD, MQLONG *pDataLength, WorkStorage *pWS) {
    const bool atTerm = pCXP->ExitReason == MQXR_TERM;
    if (pCXP->ExitId != MQXT_CHANNEL_SEC_EXIT) {
        Refuse(pCXP);
        LogFmt(0, pWS, "ERROR!! - Unexpected invocation.  ExitId=[%ld]", static_cast<long>(pCXP->ExitId));
        return;
    }
    if (pCD == nullptr) {
        // Nothing to decide on: refuse, but let a closing instance go.
        LogFmt(0, pWS, "error - no channel definition passed - %s", Outcome(atTerm));
        RefuseUnlessClosing(pCXP, pWS);
        return;
    }

    if (pCXP->Version < 1 || pCD->Version < 1) {
        // No record of the queue manager has such a version: nothing in it
        // can be trusted, so the call is refused (a closing instance still
        // gives its state back).
        LogFmt(0, pWS, "error - invalid record version MQCXP=%ld MQCD=%ld - %s", static_cast<long>(pCXP->Version),
               static_cast<long>(pCD->Version), Outcome(atTerm));
        RefuseUnlessClosing(pCXP, pWS);
        return;
    }

    ExitInstanceState *pState;
    if (pCXP->ExitReason == MQXR_INIT) {
        if (ExitInstanceState *stale = FindInstanceState(pCXP->ExitUserArea)) {
            // Started again without its MQXR_TERM: the state the instance
            // left is freed, so repeated starts cannot pile states up.
            LogFmt(0, pWS, "Warning: MQXR_INIT for Channel [%.*s] whose instance had not ended, its state is freed",
                   FieldShown(pCD, 1, pCD->ChannelName, 20), pCD->ChannelName);
            pWS->set.lMaxChannelActive = -1;  // no configuration read yet: the entry keeps its limit
            GiveBackPlace(pCD, pWS, stale);
            FreeInstanceState(stale);
        }
        pState = NewInstanceState();
        if (pState == nullptr) {
            // The anchor may still hold a freed state's address; a state
            // allocated later at that address must not be taken for this
            // instance's.
            std::memset(pCXP->ExitUserArea, 0, sizeof pState);
            Refuse(pCXP);
            LogData(0, "calloc failed", pWS);
            return;
        }
        std::memcpy(pCXP->ExitUserArea, &pState, sizeof pState);
    } else {
        pState = FindInstanceState(pCXP->ExitUserArea);
        if (pState == nullptr) {
            int chlLen = FieldShown(pCD, 1, pCD->ChannelName, 20);
            if (atTerm) {
                LogFmt(0, pWS, "No instance state for Channel [%.*s] at MQXR_TERM, nothing to free", chlLen,
                       pCD->ChannelName);
                pCXP->ExitResponse = MQXCC_OK;
            } else {
                LogFmt(0, pWS, "No instance state for Channel [%.*s] - Connection refused", chlLen, pCD->ChannelName);
                Refuse(pCXP);
            }
            return;
        }
    }

    pWS->call.lExitParmsVersion = pCXP->Version;

    // The refusal lines of the SCYDATA and of the configuration's readers
    // wait for the call's answer; a closing instance answers no refusal,
    // so at MQXR_TERM they are written at once.
    pWS->verdict.bHeld = atTerm ? 0 : 1;
    if (InitialiseData(pCD, pWS, pState, pCXP->ExitReason) == 1) {
        RefuseOrCleanUp(pCXP, pCD, pWS, pState);
        return;
    }

    if (HasScyFlag(pWS->call.ScyData, ScyFlag::kQuiet)) {
        pWS->set.bQuiet = 1;
        pWS->set.bLogTerm = 0;
    }
    if (const char *fn = std::strstr(pWS->call.ScyData, "FN=")) {
        const ParameterRead what{fn + 3, pCXP->ExitReason == MQXR_INIT, "Errors in parameter file"};
        if (ReadParameterFile(what, pWS) != ReadResult::kGoOn) {
            RefuseOrCleanUp(pCXP, pCD, pWS, pState);
            return;
        }
        KeepSettings(pWS, pState);
    }
    pWS->verdict.bHeld = 0;

    pCXP->ExitResponse = MQXCC_OK;
    AuditBegin(pCXP, pCD, pWS);

    if (atTerm) {
        LogData(2, "======= TERM ======", pWS);
        GiveBackPlace(pCD, pWS, pState);
        AuditDecision(pCXP, pCD, pWS);
        if (pWS->set.bLogTerm == 1 && pWS->set.bQuiet != 1) {
            LogFmt(0, pWS, "Channel closed [%.*s] Connection Name [%s]", FieldShown(pCD, 1, pCD->ChannelName, 20),
                   pCD->ChannelName, pWS->conn.ConName);
            CopyText(pWS->scratch.LastMsg, sizeof pWS->scratch.LastMsg, pWS->scratch.MsgBuf);
        }
        LogData(3, "Before Free", pWS);
        FreeInstanceState(pState);
        LogData(3, "Free success", pWS);
        return;
    }

    if (pWS->log.bCycleChecked == 0 && (plat::kCycleWithSystemLogOnly || pWS->set.lLogDestination != 2)) {
        HandleCycleFiles(pWS);
        pWS->log.bCycleChecked = 1;
    }

    Dispatch(pCXP, pCD, pDataLength, pWS, pState);
}

}  // namespace

// TessarynBlockExit: the body of the exported BlockExit. The work storage
// lives on the heap, one per call, zero-filled at its start (a kept one,
// exit/storage.h); nothing of it outlives the call.
//
// Stack: the channel agent's thread may have a small stack, so a call
// takes at most about 15 KB of it (bench/bench_stack.cpp measures a whole
// life: some 11 KB for an accepted connection, 15 KB along the deepest
// paths of every trace line, the system log and the fallback file, and no
// more for a limited channel whose log cycles). The largest frames are the
// configuration readers' (about 7 KB, their read block and lines), the log
// writer's (under 2 KB) and the lock set's take below it (about 1 KB, the
// key file's path and checks); nothing may grow with its input. The work
// storage (some 50 KB) is kept off the stack.
void TessarynBlockExit(void *vCXP, void *vCD, MQLONG *pDataLength) {
    MQCXP *pCXP = static_cast<MQCXP *>(vCXP);
    MQCD *pCD = static_cast<MQCD *>(vCD);
    if (pCXP == nullptr) return;  // there is nowhere to answer
    WorkStorage *pWS = TakeWorkStorage();
    if (pWS == nullptr) {
        // Out of memory: refused, and only a call meant for this exit may
        // end its instance.
        if (pCXP->ExitId == MQXT_CHANNEL_SEC_EXIT)
            RefuseUnlessClosing(pCXP, nullptr);
        else
            Refuse(pCXP);
        return;
    }
    InitEmerg(pWS);
    ClearVerdict(&pWS->verdict);
    RunCall(pCXP, pCD, pDataLength, pWS);
    GiveBackWorkStorage(pWS);
}
