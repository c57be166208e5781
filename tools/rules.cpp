// Findings on CON= and SSL= rules as the exit stored them: actions it does
// not know, mask keys it does not test, MCA= user ids it cuts or cannot
// take. Each says what the exit does with the rule; none changes it.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "checks/checks.h"
#include "hints.h"
#include "log/log.h"

namespace {

// The DN attribute keys of an SSL= rule, in the exit's test order.
const char *const kKeys[] = {"C=", "O=", "OU=", "L=", "CN=", "ST=", "PC="};
const char kKeyList[] = "C=, O=, OU=, L=, CN=, ST=, PC=";

// The user id the channel definition holds.
constexpr size_t kShortMCA = 12;

std::string Field(const std::string &rule, int n) {
    char out[kRuleSize];
    return RuleField(rule.c_str(), n, out, sizeof out) < 0 ? std::string() : std::string(out);
}

bool HasField(const std::string &rule, int n) {
    const char *start;
    return RuleFieldAt(rule.c_str(), n, &start) >= 0;
}

bool IsKnownKey(const std::string &key) {
    for (const char *k : kKeys)
        if (key == k) return true;
    return false;
}

std::string Upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Collects the exit's messages while it reads one MCA=KEY(from,length).
class Capture : public LogSink {
public:
    void Line(int, const char *text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

// An MCA= user id longer than the channel definition's field.
void LongUserHint(const char *kind, const std::string &user, std::vector<Hint> *out) {
    if (user.size() <= kShortMCA) return;
    const std::string n = std::to_string(user.size());
    out->push_back({false, std::string(kind) + " MCA= user id [" + user + "] has " + n +
                               " characters, but the channel definition's MCA user id holds 12: the agent runs as "
                               "\"" + user.substr(0, kShortMCA) +
                               "\" unless the call brings security parameters (a client's MQCSP), while the log "
                               "names all " + n});
}

// MCA=KEY(from,length) of an SSL= rule, tried with the exit's own reading
// on a DN whose KEY value is long enough for any from and length, so that
// only a fault of the KEY(from,length) itself can make it fail.
void SpecHints(const std::string &spec, WorkStorage *ws, std::vector<Hint> *out) {
    const std::string key = spec.substr(0, spec.find('('));
    const std::string dn = key + "=" + std::string(200, 'x') + ",";
    Capture capture;
    LogSink *was = ws->log.pLogSink;
    const int level = ws->set.lTraceLevel;
    ws->log.pLogSink = &capture;
    ws->set.lTraceLevel = 0;
    char user[kMCAUserMax + 1];
    const CheckResult rc = getDNMCAUser(spec.c_str(), dn.c_str(), user, sizeof user, ws);
    ws->log.pLogSink = was;
    ws->set.lTraceLevel = level;
    if (rc == CheckResult::kPass) {
        const size_t length = std::strlen(user);
        if (length > kShortMCA)
            out->push_back({false, "SSL= MCA=" + spec + " takes up to " + std::to_string(length) +
                                       " characters, the channel definition's MCA user id holds 12: the agent runs "
                                       "as the first 12 unless the call brings security parameters (a client's "
                                       "MQCSP), while the log names the whole id"});
        return;
    }
    std::string why = capture.lines.empty() ? "the attribute name before '(' must have 1 to 6 characters"
                                            : capture.lines.front();
    out->push_back({true, "SSL= MCA=" + spec + " cannot give a user id (the exit says: " + why +
                              "): every certificate this rule fits is refused when it connects"});
}

void ConHints(const std::string &rule, WorkStorage *, std::vector<Hint> *out) {
    if (!HasField(rule, 2)) return;
    const std::string action = Field(rule, 2);
    if (action.compare(0, 4, "MCA=") == 0) {
        const std::string user = action.substr(4);
        if (user.find('(') != std::string::npos)
            out->push_back({false, "CON= takes MCA=" + user +
                                       " as a user id as it stands: only SSL= rules cut a user id out of a "
                                       "certificate attribute"});
        if (user != "*") LongUserHint("CON=", user, out);
    } else if (action != "BLOCK") {
        out->push_back({true, "CON= action [" + action +
                                  "] is neither BLOCK nor MCA=: the exit takes it as no action, so a connection "
                                  "this rule fits is accepted"});
    }
    if (HasField(rule, 3))
        out->push_back({false, "CON= text after the action, [" + Field(rule, 3) + "], is not read by the exit"});
}

// The items of an SSL= rule's masks, split at ',' as the exit ends a mask.
struct Item {
    size_t at;
    std::string text, key;  // key with its '=', "" when the item has none
};

std::vector<Item> Items(const std::string &masks) {
    std::vector<Item> items;
    size_t from = 0;
    while (from < masks.size()) {
        size_t end = masks.find(',', from);
        if (end == std::string::npos) end = masks.size();
        std::string text = masks.substr(from, end - from);
        const size_t eq = text.find('=');
        if (!text.empty()) items.push_back({from, text, eq == std::string::npos ? "" : text.substr(0, eq + 1)});
        from = end + 1;
    }
    return items;
}

const Item *ItemAt(const std::vector<Item> &items, size_t pos) {
    for (const Item &i : items)
        if (pos >= i.at && pos < i.at + i.text.size()) return &i;
    return nullptr;
}

void MaskHints(const std::string &masks, std::vector<Hint> *out) {
    const std::vector<Item> items = Items(masks);
    // Where the exit finds each key: its first occurrence as plain text.
    const Item *foundIn[7] = {};
    for (int k = 0; k < 7; ++k) {
        const size_t pos = masks.find(kKeys[k]);
        if (pos != std::string::npos) foundIn[k] = ItemAt(items, pos);
    }
    for (const Item &item : items) {
        if (item.key.empty()) {
            out->push_back({true, "SSL= mask item [" + item.text +
                                      "] has no KEY=: a ',' ends each mask, so the exit does not test it"});
            continue;
        }
        if (IsKnownKey(item.key)) continue;
        std::string text = "SSL= mask key " + item.key + " is none the exit knows (" + kKeyList;
        if (IsKnownKey(Upper(item.key))) text += "; keys are compared case by case: write " + Upper(item.key);
        text += ")";
        int inside = -1;
        for (int k = 0; k < 7; ++k)
            if (foundIn[k] == &item && item.text.find(kKeys[k]) < item.key.size()) inside = k;
        if (inside >= 0)
            text += ": the exit finds \"" + std::string(kKeys[inside]) + "\" inside it and tests the certificate's " +
                    std::string(kKeys[inside], std::strlen(kKeys[inside]) - 1) + " against [" +
                    item.text.substr(item.text.find(kKeys[inside]) + std::strlen(kKeys[inside])) + "]";
        else
            text += ": the exit does not test [" + item.text + "], so this rule fits whatever the certificate holds";
        out->push_back({true, text});
    }
    // A known key the exit takes from inside another item, or a second item
    // of a key, which it never reads.
    for (int k = 0; k < 7; ++k) {
        const std::string key = kKeys[k];
        const std::string name = key.substr(0, key.size() - 1);
        const Item *first = foundIn[k];
        if (first == nullptr) continue;
        const bool atStart = first->key == key;
        if (!atStart && !IsKnownKey(first->key)) continue;  // said above
        std::string unread;
        for (const Item &item : items)
            if (item.key == key && &item != first) unread += (unread.empty() ? "[" : ", [") + item.text + "]";
        if (atStart && unread.empty()) continue;
        std::string text;
        if (!atStart) {
            text = "the exit takes the first \"" + key + "\" of the masks, inside [" + first->text +
                   "]: it tests the certificate's " + name + " against [" +
                   first->text.substr(first->text.find(key) + key.size()) + "]";
            if (!unread.empty()) text += ", and " + unread + " is not tested";
            text += "; put " + key + " before " + first->key;
        } else {
            text = "the exit tests only the first " + key + " item of an SSL= rule: " + unread + " is not tested";
        }
        out->push_back({true, text});
    }
}

void SslHints(const std::string &rule, WorkStorage *ws, std::vector<Hint> *out) {
    MaskHints(Field(rule, 0), out);
    if (!HasField(rule, 1)) return;  // refused as fitting no rule, as the exit says
    const std::string action = Field(rule, 1);
    if (action.compare(0, 4, "MCA=") == 0) {
        const std::string user = action.substr(4);
        if (user.find('(') != std::string::npos)
            SpecHints(user, ws, out);
        else if (user != "*")
            LongUserHint("SSL=", user, out);
    } else if (action != "BLOCK") {
        out->push_back({false, "SSL= action [" + action +
                                   "] is neither BLOCK nor MCA=: a certificate this rule fits is refused as one "
                                   "that fits no rule"});
    }
    if (HasField(rule, 2))
        out->push_back({false, "SSL= text after the action, [" + Field(rule, 2) + "], is not read by the exit"});
}

}  // namespace

std::vector<Hint> RuleHints(bool con, const std::string &rule, WorkStorage *ws) {
    std::vector<Hint> out;
    if (con)
        ConHints(rule, ws, &out);
    else
        SslHints(rule, ws, &out);
    return out;
}

bool SSLRuleBlocks(const std::string &rule) { return Field(rule, 1) == "BLOCK"; }
