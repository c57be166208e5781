// The decision as the module's lines tell it.
#include "decision.h"

#include <cstring>
#include <sstream>

namespace tsrn_sim {

namespace {

bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }
bool Starts(const std::string &text, const char *part) { return text.rfind(part, 0) == 0; }

// The refusal lines of the decision chain and the other refusals of a call,
// each naming the filter (or stage) that wrote it.
struct RefusalLine {
    const char *part;
    bool atStart;
    const char *filter;
};
const RefusalLine kRefusals[] = {
    {"Connection refused. Pattern NONE;", true, "CheckConnectionPattern (connection-name patterns: none given)"},
    {"  Connection refused for pattern [", true, "CheckConnectionPattern (connection-name patterns)"},
    {"] is in negative list [", false, "CheckBlockedUserId (BlockUsers=)"},
    {"] not in positive list [", false, "CheckUserId (Userids=)"},
    {"] requested by CheckPartnerName()", false, "CheckPartnerName (PartnerName=)"},
    {"Connection refused, FAP check failed", true, "CheckFAP (FAP=)"},
    {"] was not accepted in CON=", false, "CheckCONList (CON= rules)"},
    {"] requested by CheckSSLList()", false, "CheckSSLList (SSL= rules)"},
    {"] requested by CheckRunningChannels()", false, "CheckRunningChannels (MAXCHL= limit of running instances)"},
    {"Errors SCYDATA specification", true, "the SCYDATA of the channel definition"},
    {"Errors in parameter file", true, "the configuration (parameter file)"},
    {"Error - Unknown Tag [", true, "the configuration (parameter file)"},
    {"No instance state for Channel", true, "the channel instance (no state from MQXR_INIT)"},
};

// The chain's last refusal: "Connection refused, Channel [..] ConName [..]
// User [..]" and nothing after, written for a blank or privileged user id.
bool IsUserIdRefusal(const std::string &t) {
    return Starts(t, "Connection refused, Channel [") && Has(t, "] ConName [") && Has(t, "] User [") &&
           t.back() == ']' && t.find("] ", t.rfind("] User [") + 1) == std::string::npos;
}

// Lines a filter of the chain writes about its own refusal, before the
// chain's line.
bool IsOwnLine(const std::string &t) {
    return Starts(t, "Connection refused") || Starts(t, "No Matching SSL settings") ||
           Starts(t, "SSL entry skipped") || Starts(t, "Specified MCA=") || Starts(t, "Invalid MCA Specification") ||
           Starts(t, "GetHostIP(): Unknown host") || Starts(t, "PartnerName check failed") ||
           Starts(t, "FAP Level check failed");
}

std::string Trace(const std::string &t, const char *prefix) {
    std::string rest = t.substr(std::strlen(prefix));
    if (!rest.empty() && rest.back() == ']') rest.pop_back();
    return rest;
}

}  // namespace

Refusal FindRefusal(const std::vector<std::string> &texts) {
    Refusal r;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string &t = texts[i];
        const char *filter = nullptr;
        for (const RefusalLine &l : kRefusals)
            if (l.atStart ? Starts(t, l.part) : Has(t, l.part)) {
                filter = l.filter;
                break;
            }
        if (filter == nullptr && IsUserIdRefusal(t)) filter = "CheckBlankUser / CheckInvalidUsers (blank or privileged user id)";
        if (filter == nullptr) continue;
        r.filter = filter;
        r.line = t;
        // The filter's own line stands right before the chain's.
        if (i > 0 && IsOwnLine(texts[i - 1]) && texts[i - 1] != t) r.line = texts[i - 1];
        return r;
    }
    r.filter = "the exit (see its lines above)";
    return r;
}

DecidingRules FindDecidingRules(const std::vector<std::string> &texts) {
    DecidingRules d;
    std::string con, ssl;
    bool sslDecided = false;
    for (const std::string &t : texts) {
        if (t == "======= INIT_SEC ======" || t == "======= SEC_MSG ======") {
            // A later decision of the same instance is the one that counts.
            d = DecidingRules();
            sslDecided = false;
        } else if (Starts(t, "  CONList[")) {
            size_t at = t.find("] = [");
            con = at == std::string::npos ? "" : Trace(t.substr(at), "] = [");
        } else if (Starts(t, "  CON/RemUid Pattern matched [")) {
            d.con = con;
        } else if (Starts(t, "  CON MCA= specified")) {
            d.conSetMca = true;
        } else if (Starts(t, "SSLSpec [")) {
            size_t end = t.rfind("] wf[");
            ssl = end == std::string::npos ? "" : t.substr(9, end - 9);
        } else if (Starts(t, "SSL Action [") && !sslDecided) {
            d.ssl = ssl;
            sslDecided = true;
        } else if (Starts(t, "SSL Set MCA userid to: [")) {
            d.sslSetMca = true;
        }
    }
    // A CON= rule whose MCA= refused, or a refusal before, set nothing.
    for (const std::string &t : texts)
        if (Has(t, "was not accepted in CON=")) d.conSetMca = false;
    return d;
}

bool TracesRules(const std::string &scydata) {
    const std::string token = scydata.substr(0, scydata.find(' '));
    return Has(token, "-d1") || Has(token, "-d8");
}

bool TracedScydata(const std::string &scydata, std::string *traced) {
    const std::string token = scydata.substr(0, scydata.find(' '));
    if (token.size() + 3 > 32) return false;
    // Flags are read anywhere in the token, but a value at its end would
    // take the flag in.
    if ((Has(token, "FN=") || Has(token, "userids=")) && (token.empty() || token.back() != ';')) return false;
    *traced = token + "-d1";
    return true;
}

std::vector<std::string> FindRuleLines(const std::vector<std::pair<std::string, std::string>> &files,
                                       const std::string &kind, const std::string &text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    for (const auto &f : files) {
        std::istringstream in(f.second);
        std::string line;
        for (long n = 1; std::getline(in, line); ++n) {
            if (!line.empty() && line[0] == '#') continue;
            size_t from = line.find_first_not_of(' ');
            if (from == std::string::npos) continue;
            const std::string token = line.substr(from, line.find(' ', from) == std::string::npos
                                                            ? std::string::npos
                                                            : line.find(' ', from) - from);
            size_t at = token.find(kind);
            if (at != std::string::npos && token.substr(at + kind.size()) == text)
                out.push_back(f.first + ":" + std::to_string(n));
        }
    }
    return out;
}

}  // namespace tsrn_sim
