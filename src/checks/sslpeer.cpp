// SSL= rules on the partner's certificate: the self-signed test, then masks
// on seven attributes of its distinguished name that block the connection
// or set the MCA user.
#include <cstring>

#include "checks/checks.h"
#include "core/text.h"
#include "log/log.h"

namespace {

constexpr long kMaxPeerName = 511;  // SSLPeer holds this much and the ',' appended

// One attribute a rule may mask, in the order the masks are tested.
struct Attribute {
    const char *name;
    const char *key;
    size_t keyLength;
    int testLevel;
    const char *testLine;
    const char *matchLine;
    const char *mismatchLine;
};

const Attribute kAttributes[] = {
    {"C", "C=", 2, 2, "C= Cert=[%s] mask=[%s]", "SSL Pattern matched C=[%s]", "SSL entry skipped. Didn't match C=."},
    {"O", "O=", 2, 2, "O= Cert=[%s] mask=[%s]", "SSL Pattern matched O=[%s]", "SSL entry skipped. Didn't match O=."},
    {"OU", "OU=", 3, 1, "OU= Cert=[%s] mask=[%s]", "SSL Pattern matched OU=[%s]", "SSL entry skipped. Didn't match OU=."},
    {"L", "L=", 2, 1, "L= Cert=[%s] mask=[%s]", "SSL Pattern matched L=[%s]", "SSL entry skipped. Didn't match L=."},
    {"CN", "CN=", 3, 1, "CN= Cert=[%s] mask=[%s]", "SSL Pattern matched CN=[%s]", "SSL entry skipped. Didn't match CN=."},
    {"ST", "ST=", 3, 1, "ST= Cert=[%s] mask=[%s]", "SSL Pattern matched ST=[%s]", "SSL entry skipped. Didn't match ST=."},
    {"PC", "PC=", 3, 1, "PC= Cert=[%s] mask=[%s]", "SSL Pattern matched PC=[%s]", "SSL entry skipped. Didn't match PC=."},
};
enum { kC, kO, kOU, kL, kCN, kST, kPC, kAttributeCount };
static_assert(sizeof kAttributes / sizeof kAttributes[0] == kAttributeCount, "one entry per attribute");

// The attribute values of the peer DN. A value too long for its field is
// kept as "too long": it refuses the connection when a mask has to be
// compared with it, and is never cut into a value of another certificate.
struct CertValues {
    char value[kAttributeCount][kCertValueMax + 1];
    bool tooLong[kAttributeCount];
};

void Extract(const char *dn, CertValues *v) {
    for (int a = 0; a < kAttributeCount; ++a) {
        v->value[a][0] = '\0';
        v->tooLong[a] = GetParam(dn, v->value[a], sizeof v->value[a], kAttributes[a].key, ",") == kParamTooLong;
    }
}

CheckResult Done(CheckResult rc, WorkStorage *pWS) {
    if (pWS->set.lTraceLevel > 2) LogData(3, "CheckSSLList() Done", pWS);
    return rc;
}

CheckResult NoMatch(WorkStorage *pWS) {
    LogRefusal(pWS, "No Matching SSL settings found for certificate: [%s]", pWS->conn.SSLPeer);
    return Done(CheckResult::kRefuse, pWS);
}

// A DN handed over by the agent: a pointer and a length field, not
// terminated. Only the bytes before a NUL, and never more than kMaxDNRead,
// are read, so a length field larger than the storage behind the pointer
// cannot make the exit read past it.
constexpr long kMaxDNRead = 4096;
struct DN {
    const char *text;
    long length;    // the length field as given
    long readable;  // the bytes that may be read
};

DN MakeDN(const void *ptr, MQLONG length) {
    DN d{static_cast<const char *>(ptr), length, 0};
    if (d.text == nullptr || d.length < 0) {
        d.text = "";
        d.length = 0;
    }
    d.readable = static_cast<long>(FieldLen(d.text, static_cast<size_t>(d.length < kMaxDNRead ? d.length : kMaxDNRead)));
    return d;
}

DN PeerOf(const MQCD *pCD) { return MakeDN(pCD->SSLPeerNamePtr, pCD->SSLPeerNameLength); }

DN IssuerOf(const MQCXP *pCXP) {
    if (!MQCXPHas(pCXP->Version, 6)) return MakeDN(nullptr, 0);
    return MakeDN(pCXP->SSLRemCertIssNamePtr, pCXP->SSLRemCertIssNameLength);
}

// The self-signed test: equal length fields above 0, and the peer DN
// begins with the issuer DN without its trailing blanks.
bool SelfSigned(const DN &peer, const DN &issuer, WorkStorage *pWS) {
    const int issuerShown = rlnts(static_cast<int>(issuer.readable), issuer.text);
    if (pWS->set.lTraceLevel > 0 && (issuer.length > 0 || peer.length > 0)) {
        int peerShown = rlnts(static_cast<int>(peer.readable), peer.text);
        LogFmt(1, pWS, "Certificate issued by [%.*s] len(%ld) SSLPeer [%.*s] len(%ld)", issuerShown, issuer.text,
               issuer.length, peerShown, peer.text, peer.length);
    }
    if (issuer.length <= 0 || issuer.length != peer.length) return false;
    if (peer.readable < issuerShown || std::memcmp(peer.text, issuer.text, static_cast<size_t>(issuerShown)) != 0)
        return false;
    LogRefusal(pWS, "Connection refused, Self signed Certificates is not allowed. Certificate was issued by [%.*s]",
           issuerShown, issuer.text);
    return true;
}

// The outcome of one rule's masks.
enum MaskFit { kMasksFit, kMasksFail, kMasksRefuse };

// Where each key first occurs in the masks (n characters at masks), as
// plain text: a key is also found inside a longer name ("C=" in "PC=") or
// in a mask, as a text search finds it. kNotFound where it does not occur.
constexpr size_t kNotFound = static_cast<size_t>(-1);

void FindKeys(const char *masks, size_t n, size_t at[kAttributeCount]) {
    for (int a = 0; a < kAttributeCount; ++a) at[a] = kNotFound;
    auto mark = [&](int a, size_t i) {
        if (at[a] == kNotFound) at[a] = i;
    };
    // Every key ends in '=': each '=' is looked at with the one or two
    // characters before it, from the left, so each key's first occurrence
    // is the one marked.
    for (const char *p = masks, *end = masks + n; p < end;) {
        const char *eq = static_cast<const char *>(std::memchr(p, '=', static_cast<size_t>(end - p)));
        if (eq == nullptr) break;
        const size_t e = static_cast<size_t>(eq - masks);
        const char b1 = e >= 1 ? masks[e - 1] : '\0', b2 = e >= 2 ? masks[e - 2] : '\0';
        switch (b1) {
            case 'C':
                // "PC=" holds "C=" one character later: PC's is the earlier.
                if (b2 == 'P') mark(kPC, e - 2);
                mark(kC, e - 1);
                break;
            case 'O': mark(kO, e - 1); break;
            case 'L': mark(kL, e - 1); break;
            case 'N':
                if (b2 == 'C') mark(kCN, e - 2);
                break;
            case 'U':
                if (b2 == 'O') mark(kOU, e - 2);
                break;
            case 'T':
                if (b2 == 'S') mark(kST, e - 2);
                break;
            default: break;
        }
        p = eq + 1;
    }
}

// Whether a mask (n characters, not terminated) matches a value. Most masks
// are plain text or plain text ended by '*' (O=ACME*); those are compared
// here directly, with the result the pattern language gives them, and only
// the others go through the matcher.
bool MaskMatches(const char *mask, size_t n, const char *value, WorkStorage *pWS) {
    size_t i = 0;
    for (; i < n; ++i) {
        const char c = mask[i];
        if (c == '*' || c == '?' || c == '#' || c == '$' || c == '[' || c == '(') break;
        // Before its first wildcard a mask has no choice: every character
        // must be the value's own.
        if (value[i] != c) return false;
    }
    if (i == n) return value[n] == '\0';
    size_t k = i;
    while (k < n && mask[k] == '*') ++k;
    if (k == n) return true;  // plain text, then stars only
    return wildcmpn(mask, n, value, pWS) == 1;
}

// Tests the masks of field 1 (n characters at masks) in the order C, O,
// OU, L, CN, ST, PC; the first failing test ends the rule. A rule without
// a CN item demands an empty CN.
MaskFit TestMasks(const char *masks, size_t n, const CertValues &cert, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    size_t at[kAttributeCount];
    FindKeys(masks, n, at);
    for (int a = 0; a < kAttributeCount; ++a) {
        const Attribute &attr = kAttributes[a];
        if (at[a] == kNotFound) {
            if (a == kCN && (cert.tooLong[kCN] || cert.value[kCN][0] != '\0')) {
                LogData(0, attr.mismatchLine, pWS);
                return kMasksFail;
            }
            continue;
        }
        if (cert.tooLong[a]) {
            LogRefusal(pWS, "Connection refused, certificate attribute %s= longer than %d characters", attr.name,
                   kCertValueMax);
            return kMasksRefuse;
        }
        // The mask runs to the next ',' of the field or its end.
        const size_t from = at[a] + attr.keyLength;
        ListItem first;
        ListWalk(masks + from, from < n ? n - from : 0, ",").Next(&first);
        const char *mask = masks + from;
        const size_t maskLen = first.length;
        if (tl >= attr.testLevel) {
            char shown[kRuleSize];
            CopyField(shown, sizeof shown, mask, maskLen, nullptr);
            LogFmt(attr.testLevel, pWS, attr.testLine, cert.value[a], shown);
        }
        if (!MaskMatches(mask, maskLen, cert.value[a], pWS)) {
            if (tl > 1) LogData(2, attr.mismatchLine, pWS);
            return kMasksFail;
        }
        if (pWS->set.bQuiet != 1 && tl > 0) {
            char shown[kRuleSize];
            CopyField(shown, sizeof shown, mask, maskLen, nullptr);
            LogFmt(1, pWS, attr.matchLine, shown);
        }
    }
    return kMasksFit;
}

// The MCA action of the deciding rule; value is the text after "MCA=".
CheckResult ApplyMCA(const char *value, MQCD *pCD, WorkStorage *pWS) {
    if (std::strcmp(value, "*") == 0) {
        if (pWS->set.lTraceLevel > 1) LogData(2, "SSL leave MCA userid unchanged.", pWS);
        return Done(CheckResult::kPass, pWS);
    }
    char user[kMCAUserMax + 1];
    if (std::strchr(value, '(') != nullptr) {
        if (getDNMCAUser(value, pWS->conn.SSLPeer, user, static_cast<int>(sizeof user), pWS) != CheckResult::kPass) return Done(CheckResult::kRefuse, pWS);
    } else {
        size_t len = std::strlen(value);
        if (len == 0 || len > static_cast<size_t>(kMCAUserMax)) {
            // Refused when the configuration is read; never cut or left blank.
            NoteFailure(&pWS->verdict);
            LogRefusal(pWS, "Connection refused, SSL MCA= user id empty or too long, max [%d] was [%ld]", kMCAUserMax,
                   static_cast<long>(len));
            return Done(CheckResult::kRefuse, pWS);
        }
        std::memcpy(user, value, len + 1);
    }
    SetLongMCAUser(user, pWS);
    LogFmt(0, pWS, "SSL Set MCA userid to: [%s]", user);
    SetMCAField(pCD, user);
    return Done(CheckResult::kPass, pWS);
}

}  // namespace

// Index1: 1-based position of the first occurrence of search starting in
// the first length characters of text (never past its terminator).
int Index1(const char *text, long length, const char *search) {
    if (search == nullptr || *search == '\0') return -1;
    if (text == nullptr) return 0;
    const size_t n = std::strlen(search);
    for (long i = 0; i < length && text[i] != '\0'; ++i)
        if (std::strncmp(text + i, search, n) == 0) return static_cast<int>(i + 1);
    return 0;
}

// GetParam: the value between the first occurrence of key and the next
// delim after it.
int GetParam(const char *text, char *out, size_t outSize, const char *key, const char *delim) {
    if (text == nullptr || key == nullptr || delim == nullptr || out == nullptr || outSize == 0) return kParamAbsent;
    int at = Index1(text, static_cast<long>(std::strlen(text)), key);
    if (at <= 0) return kParamAbsent;
    const char *value = text + (at - 1) + std::strlen(key);
    const char *end = std::strstr(value, delim);
    if (end == nullptr) return kParamAbsent;
    const size_t n = static_cast<size_t>(end - value);
    if (n >= outSize) return kParamTooLong;
    std::memcpy(out, value, n);
    out[n] = '\0';
    return kParamFound;
}

// CheckSSLList: passes the connection or refuses it (after
// the check's own level-0 line). Without SSL=, a connection without a peer
// name, or a channel definition older than version 7, only the self-signed
// test can refuse.
CheckResult CheckSSLList(MQCD *pCD, MQCXP *pCXP, WorkStorage *pWS) {
    const int tl = pWS->set.lTraceLevel;
    if (tl > 2) LogData(3, "CheckSSLList()", pWS);
    pWS->conn.SSLPeer[0] = '\0';
    if (pCD->Version <= 6) return CheckResult::kPass;

    const DN peer = PeerOf(pCD);
    if (pWS->set.bAllowSelfSigned == 0 && SelfSigned(peer, IssuerOf(pCXP), pWS)) return Done(CheckResult::kRefuse, pWS);
    // The length field says whether the connection has a peer name at all,
    // also when the agent handed over no pointer with it.
    const long stated = static_cast<long>(pCD->SSLPeerNameLength);
    if (pWS->set.lSSLCount <= 0 || stated <= 0) return Done(CheckResult::kPass, pWS);
    if (stated > kMaxPeerName) {
        NoteFailure(&pWS->verdict);
        LogRefusal(pWS, "Connection refused, SSLPeerName too long max [%d] was [%ld]", static_cast<int>(kMaxPeerName + 1),
               stated);
        return Done(CheckResult::kRefuse, pWS);
    }
    if (pCD->SSLPeerNamePtr == nullptr) {
        // A peer name announced but not handed over cannot be held to the
        // rules; passing it as a connection without SSL would skip them.
        NoteFailure(&pWS->verdict);
        LogRefusal(pWS, "Connection refused, SSLPeerName of length [%ld] was not passed", stated);
        return Done(CheckResult::kRefuse, pWS);
    }
    if (peer.readable < peer.length) {
        // The rest of such a name would be invisible to every mask.
        NoteFailure(&pWS->verdict);
        LogRefusal(pWS, "%s", "Connection refused, SSLPeerName holds a NUL byte");
        return Done(CheckResult::kRefuse, pWS);
    }

    // The whole DN, every blank kept, and a ',' that ends its last value.
    std::memcpy(pWS->conn.SSLPeer, peer.text, static_cast<size_t>(peer.length));
    pWS->conn.SSLPeer[peer.length] = ',';
    pWS->conn.SSLPeer[peer.length + 1] = '\0';
    CertValues cert;
    Extract(pWS->conn.SSLPeer, &cert);
    if (tl > 0) {
        LogFmt(1, pWS, "CheckSSLList() MQCD CN=[%s],O=[%s],C=[%s]", cert.value[kCN], cert.value[kO], cert.value[kC]);
        LogFmt(1, pWS, "CheckSSLList() MQCD OU=[%s],L=[%s],ST=[%s],PC=[%s]", cert.value[kOU], cert.value[kL],
               cert.value[kST], cert.value[kPC]);
    }
    const int cn = Index1(pWS->conn.SSLPeer, static_cast<long>(std::strlen(pWS->conn.SSLPeer)), "CN=");
    if (cn <= 0) return NoMatch(pWS);
    // From the first CN= on; the values stay as taken from the whole DN.
    std::memmove(pWS->conn.SSLPeer, pWS->conn.SSLPeer + (cn - 1), std::strlen(pWS->conn.SSLPeer + (cn - 1)) + 1);
    if (tl > 0) LogFmt(1, pWS, "SSLPeer [%s]", pWS->conn.SSLPeer);

    const int count = pWS->set.lSSLCount > kSSLListMax ? kSSLListMax : pWS->set.lSSLCount;
    for (int i = 0; i < count; ++i) {
        // The rule in place when it is terminated, as every rule the
        // configuration stores is; otherwise a terminated copy of it.
        char copy[kRuleSize];
        const char *rule = pWS->set.SSLList[i];
        if (FieldLen(rule, kRuleSize) >= static_cast<size_t>(kRuleSize)) {
            CopyField(copy, sizeof copy, rule, kRuleSize, nullptr);
            rule = copy;
        }
        const char *masks;
        int n = RuleFieldAt(rule, 0, &masks);
        if (n < 0) {
            masks = "";
            n = 0;
        }
        if (tl > 0) LogFmt(1, pWS, "SSLSpec [%s] wf[%.*s]", rule, n, masks);
        const MaskFit fit = TestMasks(masks, static_cast<size_t>(n), cert, pWS);
        if (fit == kMasksFail) continue;
        NoteRule(pWS, "CheckSSLList", pWS->set.SSLSource[i], "SSL=", rule, std::strlen(rule));
        if (fit == kMasksRefuse) return Done(CheckResult::kRefuse, pWS);

        if (pWS->set.bQuiet != 1 && tl > 0) LogFmt(1, pWS, "Full SSL Pattern matched [%.*s]", n, masks);
        char action[kRuleSize];
        RuleField(rule, 1, action, sizeof action);
        if (tl > 1) LogFmt(2, pWS, "SSL Action [%s]", action);
        if (std::strcmp(action, "BLOCK") == 0) {
            LogRefusal(pWS, "%s", "Connection refused, CN requested blocked");
            return Done(CheckResult::kRefuse, pWS);
        }
        if (std::strncmp(action, "MCA=", 4) == 0) return ApplyMCA(action + 4, pCD, pWS);
        return NoMatch(pWS);
    }
    return NoMatch(pWS);
}
