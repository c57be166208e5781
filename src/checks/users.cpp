// The user-id filters of the decision chain: the allowed list (Users), the
// blocked list (BlockUsers), blank user ids and the queue manager's own
// administrative ids.
#include <cstring>

#include "checks/checks.h"
#include "checks/fields.h"
#include "core/text.h"
#include "log/log.h"

namespace {

// One element of a list that is cut in place: each ',' reached becomes the
// end of the text before it, so the list reads as its first element once
// the walk has passed it.
class ListCutter {
public:
    // list: a terminated text of at most kListSize - 1 characters.
    explicit ListCutter(char *list) : list_(list), walk_(list, FieldLen(list, kListSize - 1), ",") {}

    // The next element that is not empty, cut off the list; nullptr when
    // none is left.
    const char *Next() {
        for (ListItem item; walk_.Next(&item);) {
            char *start = list_ + (item.text - list_);
            start[item.length] = '\0';
            if (item.length != 0) return start;  // two commas in a row give no element
        }
        return nullptr;
    }

private:
    char *list_;
    ListWalk walk_;
};

// The element's pattern: the element without any blank, wherever it
// stands (into out, kListSize bytes).
void PatternOf(const char *element, char *out) {
    size_t n = 0;
    for (const char *p = element; *p != '\0' && n < kListSize - 1; ++p)
        if (*p != ' ') out[n++] = *p;
    out[n] = '\0';
}

// The element's first character that is not a blank, the first of its
// pattern; NUL when there is none.
char FirstNonBlank(const char *element) {
    while (*element == ' ') ++element;
    return *element;
}

// Whether every one of the 12 characters of the remote user id is a blank.
bool RemoteUserAllBlank(const MQCD *pCD) {
    if (!MQCDHas(pCD->Version, 2)) return false;
    for (char c : pCD->RemoteUserIdentifier)
        if (c != ' ') return false;
    return true;
}

// The queue manager's administrative ids, in the order they are tested,
// with the refusal text of each.
struct SystemUser {
    const char *id;
    const char *refusal;
};
constexpr SystemUser kSystemUsers[] = {
    {"mqm", "Connection refused for system user identifier -1"},
    {"MUSR_MQADMIN", "Connection refused for system user identifier.-2"},
    {"musr_mqadmin", "Connection refused for system user identifier.-3"},
    {"QMQM", "Connection refused for system user identifier.-4"},
};

bool SameIgnoringCase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
        char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 'a' + 'A') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

}  // namespace

// CheckUserId: RemUID against the allowed list. Works on UsersShown, the
// copy of Users the chain makes just before, and leaves it reading as its
// first element. Passes when an element accepts the user, else refuses. With
// blank ids allowed, the element BLANK_USERID accepts an empty RemUID.
CheckResult CheckUserId(MQCD *pCD, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    if (tl > 2) LogData(3, "CheckUserId()", pWS);
    ListCutter cut(pWS->scratch.UsersShown);
    const char *element = cut.Next();
    if (tl > 2)
        LogFmt(3, pWS, "Users=[%s] first u=[%s] totlen %i", pWS->scratch.UsersShown, element ? element : "",
               static_cast<int>(std::strlen(pWS->scratch.UsersShown)));
    // Below level 3, and with no BLANK_USERID to look for, an element whose
    // first character rules it out needs no pattern of its own.
    const bool passOver = tl <= 2 && pWS->set.bAllowBlankUserID != 1;
    char pattern[kListSize];
    for (; element != nullptr; element = cut.Next()) {
        if (passOver && FirstRulesOut(FirstNonBlank(element), pWS->conn.RemUID)) continue;
        PatternOf(element, pattern);
        if (tl > 2) LogFmt(3, pWS, "Users=[%s] extract=[%s]  u=[%s]", pWS->scratch.UsersShown, pattern, element);
        const bool accepts = pWS->set.bAllowBlankUserID == 1 && std::strcmp(pattern, "BLANK_USERID") == 0
                                 ? pWS->conn.RemUID[0] == '\0'
                                 : wildcmp(pattern, pWS->conn.RemUID, pWS) == 1;
        if (accepts) {
            NoteListPart(pWS, "CheckUserId", pWS->set.UsersSources, pWS->set.Users,
                         static_cast<size_t>(element - pWS->scratch.UsersShown), "Userids=");
            if (tl > 0) LogFmt(1, pWS, "User accepted [%s]", pattern);
            return CheckResult::kPass;
        }
    }
    if (tl > 0) {
        LogFmt(1, pWS, "Connection refused, User [%.*s] not in list [%s]", RemoteUserShown(pCD),
               pCD->RemoteUserIdentifier, pWS->scratch.UsersShown);
        if (RemoteUserAllBlank(pCD))
            LogData(1,
                    "An empty userid was presented. This can be filtered with special keyword 'BLANK_USERID' see "
                    "manual for more info.",
                    pWS);
    }
    return CheckResult::kRefuse;
}

// CheckBlockedUserId: RemUID against the blocked list, on a working copy so
// that BlockUsers stays whole for the chain's refusal line. Refuses when
// an element matches the user, else passes. BLANK_USERID is no keyword here.
CheckResult CheckBlockedUserId(MQCD *, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    if (tl > 2) LogData(3, "CheckBlockedUserId()", pWS);
    char copy[kListSize];
    CopyText(copy, sizeof copy, pWS->set.BlockUsers);
    ListCutter cut(copy);
    const char *element = cut.Next();
    if (tl > 0) LogFmt(1, pWS, "BlockedUsers=[%s] first u=[%s]", copy, element ? element : "");
    char pattern[kListSize];
    for (; element != nullptr; element = cut.Next()) {
        // Untraced, an element whose first character rules it out needs no
        // pattern of its own: in a long list that is nearly every element.
        if (tl == 0 && FirstRulesOut(FirstNonBlank(element), pWS->conn.RemUID)) continue;
        PatternOf(element, pattern);
        if (tl > 0) LogFmt(1, pWS, "Users=[%s] extract=[%s]  u=[%s]", copy, pattern, element);
        if (wildcmp(pattern, pWS->conn.RemUID, pWS) == 1) {
            NoteListPart(pWS, "CheckBlockedUserId", pWS->set.BlockUsersSources, pWS->set.BlockUsers,
                         static_cast<size_t>(element - copy), "BlockUsers=");
            if (tl > 0) LogFmt(1, pWS, "User Blocked [%s]", pattern);
            return CheckResult::kRefuse;
        }
    }
    if (tl > 2) LogFmt(3, pWS, "User not found in BlockUsers [%s]", copy);
    return CheckResult::kPass;
}

// CheckBlankUser: refuses a remote user id that is blank: when
// its first character is a blank, or a NUL (an id that ends before it
// begins is no more a user than a blank one), else 2. A record too old to
// carry the field presents no user either.
CheckResult CheckBlankUser(MQCD *pCD, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    if (tl > 2) LogData(3, "CheckBlankUser() Entered", pWS);
    const char first = MQCDHas(pCD->Version, 2) ? pCD->RemoteUserIdentifier[0] : '\0';
    if (first == ' ' || first == '\0') {
        LogRefusal(pWS, "%s", "Connection refused for blank user identifier");
        if (tl > 2) LogData(3, "CheckBlankUser() Done", pWS);
        return CheckResult::kRefuse;
    }
    if (tl > 2) LogData(3, "CheckBlankUser() Done", pWS);
    return CheckResult::kPass;
}

// CheckInvalidUsers: refuses the queue manager's administrative ids, tested
// in their order, as whole texts; without regard to case while
// UseridUpperLowerCase=* is in force (RemUID is upper-cased then). Refuses
// with the id's own refusal line, else passes.
CheckResult CheckInvalidUsers(MQCD *, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    if (tl > 2) LogData(3, "CheckInvalidUsers() Entered", pWS);
    for (const SystemUser &u : kSystemUsers) {
        const bool same = pWS->set.bUseridAnyCase == 1 ? SameIgnoringCase(pWS->conn.RemUID, u.id)
                                                    : std::strcmp(pWS->conn.RemUID, u.id) == 0;
        if (same) {
            LogRefusal(pWS, "%s", u.refusal);
            if (tl > 2) LogData(3, "CheckInvalidUsers() Done", pWS);
            return CheckResult::kRefuse;
        }
    }
    if (tl > 2) LogData(3, "CheckInvalidUsers() Done", pWS);
    return CheckResult::kPass;
}
