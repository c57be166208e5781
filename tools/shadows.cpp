// Rules that can never fire. A warning is given only where it is certain:
// when in doubt whether an earlier rule fits everything a later one fits,
// nothing is said.
#include "shadows.h"

#include <cstring>

#include "checks/checks.h"
#include "core/text.h"

namespace {

bool HasWildcard(const std::string &p) { return p.find_first_of("*?#$[(") != std::string::npos; }

bool AllStars(const std::string &p) { return !p.empty() && p.find_first_not_of('*') == std::string::npos; }

// Whether every text pattern b matches is matched by pattern a too: a is
// all '*', the same text, a pattern that matches b when b is a plain text,
// or a plain prefix with '*' that b's own plain start begins with.
bool Covers(const std::string &a, const std::string &b, WorkStorage *ws) {
    if (AllStars(a) || a == b) return true;
    if (!HasWildcard(b)) return wildcmp(a.c_str(), b.c_str(), ws) == 1;
    if (a.size() >= 2 && a.back() == '*') {
        const std::string prefix = a.substr(0, a.size() - 1);
        if (!HasWildcard(prefix) && b.compare(0, prefix.size(), prefix) == 0 &&
            !HasWildcard(b.substr(0, prefix.size())))
            return true;
    }
    return false;
}

std::string Field(const char *rule, int n) {
    char out[kRuleSize];
    return RuleField(rule, n, out, sizeof out) < 0 ? std::string() : std::string(out);
}

bool IsHostName(const std::string &p) { return NamesHost(p.c_str()); }

// Connection patterns: a host name is resolved, so only the same name or a
// pattern of '*' alone is sure to fit what it fits.
bool PatternCovers(const std::string &a, const std::string &b, WorkStorage *ws) {
    if (AllStars(a) || a == b) return true;
    if (IsHostName(a) || IsHostName(b)) return false;
    return Covers(a, b, ws);
}

std::vector<std::string> Elements(const std::string &list) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t at = list.find_first_of(",;", from);
        out.push_back(list.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos || at + 1 == list.size()) return out;
        from = at + 1;
    }
}

// User fields of CON= rules. The keyword BLANK_USERID stands for the empty
// user id, which only a list holding a pattern of '*' alone is sure to fit.
bool UsersCover(std::string a, std::string b, WorkStorage *ws) {
    if (ws->set.bUseridAnyCase == 1) {
        i_strupr(&a[0]);
        i_strupr(&b[0]);
    }
    const std::vector<std::string> as = Elements(a);
    bool aAll = false;
    for (const std::string &e : as) aAll = aAll || AllStars(e);
    if (aAll) return true;
    for (const std::string &e : Elements(b)) {
        if (e.compare(0, 12, "BLANK_USERID") == 0) return false;
        bool covered = false;
        for (const std::string &x : as) covered = covered || (x.compare(0, 12, "BLANK_USERID") != 0 && Covers(x, e, ws));
        if (!covered) return false;
    }
    return true;
}

// Whether CON= rule a fits every connection rule b fits. A rule without a
// user field fits nothing.
bool ConCovers(const std::string &a, const std::string &b, WorkStorage *ws) {
    const std::string pa = Field(a.c_str(), 0), ua = Field(a.c_str(), 1);
    const std::string pb = Field(b.c_str(), 0), ub = Field(b.c_str(), 1);
    if (pa.empty() || ua.empty() || pb.empty() || ub.empty()) return false;
    return PatternCovers(pa, pb, ws) && UsersCover(ua, ub, ws);
}

// The mask of key in the masks of an SSL= rule, found as the exit finds it
// (plain text, first occurrence); false when the key is absent.
bool MaskOf(const std::string &masks, const char *key, std::string *mask) {
    size_t at = masks.find(key);
    if (at == std::string::npos) return false;
    at += std::strlen(key);
    *mask = masks.substr(at, masks.find(',', at) == std::string::npos ? std::string::npos : masks.find(',', at) - at);
    return true;
}

// Whether SSL= rule a fits every certificate rule b fits. A rule without a
// CN item fits only a certificate whose CN is empty.
bool SslCovers(const std::string &a, const std::string &b, WorkStorage *ws) {
    const std::string ma = Field(a.c_str(), 0), mb = Field(b.c_str(), 0);
    for (const char *key : {"C=", "O=", "OU=", "L=", "CN=", "ST=", "PC="}) {
        const bool cn = std::strcmp(key, "CN=") == 0;
        std::string x, y;
        const bool hasA = MaskOf(ma, key, &x), hasB = MaskOf(mb, key, &y);
        if (!hasA && !cn) continue;
        if (!hasA) x = "";  // no CN item: only the empty CN
        if (!hasB && !cn) {
            if (!AllStars(x)) return false;
            continue;
        }
        if (!hasB) y = "";
        if (!AllStars(x) && !Covers(x, y, ws)) return false;
    }
    return true;
}

}  // namespace

bool RuleShadows::StartsSection(const char *line) {
    const char *tok = line + std::strspn(line, " ");
    const std::string token(tok, std::strcspn(tok, " "));
    return std::strncmp(line, "QMGR=", 5) == 0 || token.find("CHANNEL=") != std::string::npos;
}

// The user lists of a new section start from those before it, whose
// overlaps were already reported: those are not repeated.
void RuleShadows::NewSection() {
    con_.clear();
    ssl_.clear();
}

std::vector<std::string> RuleShadows::AfterLine(long line, int conBefore, int sslBefore, WorkStorage *ws) {
    std::vector<std::string> out;
    WorkStorage &w = *ws;
    const int quiet = w.set.lTraceLevel;
    w.set.lTraceLevel = 0;  // the matcher's trace is no part of the report
    auto check = [&](std::vector<Rule> *seen, const char *kw, int from, int count, const char (*list)[kRuleSize],
                     bool (*covers)(const std::string &, const std::string &, WorkStorage *), const char *what) {
        if (from < 0) from = 0;
        if (count > (kw[0] == 'C' ? kConListMax : kSSLListMax)) count = kw[0] == 'C' ? kConListMax : kSSLListMax;
        for (int i = from; i < count; ++i) {
            char text[kRuleSize];
            CopyField(text, sizeof text, list[i], kRuleSize, nullptr);
            for (const Rule &r : *seen) {
                if (!covers(r.text, text, ws)) continue;
                out.push_back(std::string("this ") + kw + " rule never fires: " + kw + r.text + " (line " +
                              std::to_string(r.line) + ") fits every " + what + " it fits");
                break;
            }
            seen->push_back({line, text});
        }
    };
    check(&con_, "CON=", conBefore, w.set.lCONCount, w.set.CONList, ConCovers, "connection");
    check(&ssl_, "SSL=", sslBefore, w.set.lSSLCount, w.set.SSLList, SslCovers, "certificate");

    // Blocked users are tested first: an allowed id they cover is refused.
    if (w.set.Users[0] != '\0' && w.set.BlockUsers[0] != '\0') {
        for (const std::string &user : Elements(w.set.Users)) {
            if (user.empty()) continue;
            for (const std::string &blocked : Elements(w.set.BlockUsers)) {
                if (blocked.empty() || !Covers(blocked, user, ws)) continue;
                const std::string key = user + "\n" + blocked;
                if (reportedUsers_.insert(key).second)
                    out.push_back("Userids= entry " + user + " is always refused: BlockUsers= entry " + blocked +
                                  " is tested first");
                break;
            }
        }
    }
    w.set.lTraceLevel = quiet;
    return out;
}
