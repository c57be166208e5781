// The connection-name filter: the partner's address against the channel's
// patterns, the first filter of the decision chain.
#include <cstring>

#include "checks/checks.h"
#include "checks/fields.h"
#include "core/text.h"
#include "log/log.h"

// CheckConnectionPattern: ConName (the connection name without port or
// trailing blanks) against Patterns, whose elements the chain has
// separated by ';'. Elements are tried in the order written; a host name is
// looked up only when its turn comes, and stands for the first IPv4
// address it resolves to, or for an IPv6 connection name all its IPv6
// addresses (or "Not-found", which matches no address).
// Passes on the first element that matches; refuses when none does or
// when Patterns is "NONE;".
CheckResult CheckConnectionPattern(MQCD *pCD, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    CopyField(pWS->conn.ConName, sizeof pWS->conn.ConName, MQCDHas(pCD->Version, 2) ? pCD->ConnectionName : "",
              MQCDHas(pCD->Version, 2) ? 264 : 0, " (");
    if (tl > 2) LogData(3, "CheckConnectionPattern() Entered", pWS);
    if (std::strcmp(pWS->set.Patterns, "NONE;") == 0) {
        LogRefusal(pWS, "%s", "Connection refused. Pattern NONE; was supplied, please check Tessaryn.ini");
        return CheckResult::kRefuse;
    }

    const size_t total = FieldLen(pWS->set.Patterns, kListSize - 1);
    ListWalk walk(pWS->set.Patterns, total, ";");
    char element[kListSize];
    HostAddresses hosts;
    for (ListItem item; walk.Next(&item);) {
        const size_t n = item.length;
        if (n == 0) continue;  // two separators in a row: no element
        std::memcpy(element, item.text, n);
        element[n] = '\0';
        const size_t at = static_cast<size_t>(item.text - pWS->set.Patterns);

        if (tl > 0 && total < 100)
            LogFmt(1, pWS, "  Pattern [%s]  ip[%s] j %i ", pWS->set.Patterns, element, static_cast<int>(n));
        const bool host = NamesHost(element);
        bool unresolved = false;
        if (host) {
            const int rc = ResolveHostPattern(element, pWS->conn.ConName, &hosts, pWS);
            if (tl > 0)
                LogFmt(1, pWS, "  GetHostIP() on hostname [%s] returned [%s] rc (0=OK) %ld", element, hosts.shown,
                       static_cast<long>(rc));
            CopyText(element, sizeof element, rc == 0 ? hosts.shown : "Not-found");
            unresolved = rc != 0;
        }
        if (tl > 7) LogFmt(8, pWS, "  Pattern [%s], ConName [%s] to be checked next", element, pWS->conn.ConName);
        // A name that did not resolve matches nothing, whatever the
        // connection name reads; one that did matches by any of its
        // addresses, which then stands for it in the line below.
        bool matched = false;
        if (host) {
            const int which = unresolved ? -1 : HostAddressMatch(&hosts, pWS->conn.ConName, pWS);
            if (which >= 0) CopyText(element, sizeof element, hosts.text[which]);
            matched = which >= 0;
        } else {
            matched = wildcmp(element, pWS->conn.ConName, pWS) == 1;
        }
        if (matched) {
            NoteListPart(pWS, "CheckConnectionPattern", pWS->set.PatternsSources, pWS->set.Patterns, at, "Patterns=");
            if (tl > 0) LogFmt(1, pWS, "  Pattern [%s], ConName [%s] passed test..", element, pWS->conn.ConName);
            if (tl > 2) LogData(3, "CheckConnectionPattern() Done", pWS);
            return CheckResult::kPass;
        }
    }
    LogRefusal(pWS, "  Connection refused for pattern [%s] ChannelName=[%s] user=[%.*s] ConnName=[%s]", pWS->set.Patterns,
           pWS->call.ChannelName, RemoteUserShown(pCD), pCD->RemoteUserIdentifier, pWS->conn.ConName);
    if (tl > 2) LogData(3, "CheckConnectionPattern() Done", pWS);
    return CheckResult::kRefuse;
}
