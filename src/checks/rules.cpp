// What CON= and SSL= rules share: their fields, the limits of their parts
// and the MCA user field they may set.
#include <cstdio>
#include <cstring>

#include "checks/checks.h"
#include "core/text.h"

// RuleFieldAt: the n-th non-empty text between ';' of rule, in place.
// Empty texts (a leading ';', two in a row) are skipped, so the fields are
// counted among the texts that hold something.
int RuleFieldAt(const char *rule, int n, const char **start) {
    *start = nullptr;
    if (rule == nullptr || n < 0) return -1;
    ListWalk walk(rule, std::strlen(rule), ";");
    int i = 0;
    for (ListItem item; walk.Next(&item);) {
        if (item.length == 0) continue;
        if (i++ == n) {
            *start = item.text;
            return static_cast<int>(item.length);
        }
    }
    return -1;
}

// RuleField: the same field copied into out.
int RuleField(const char *rule, int n, char *out, size_t outSize) {
    if (out != nullptr && outSize > 0) out[0] = '\0';
    const char *start;
    const int len = RuleFieldAt(rule, n, &start);
    if (len >= 0 && out != nullptr && outSize > 0) CopyField(out, outSize, start, static_cast<size_t>(len), nullptr);
    return len;
}

namespace {

// The length of the user id after "MCA=" in a rule's action field, or -1
// when the field is not an MCA= action.
long MCAValueLength(const char *action) {
    if (std::strncmp(action, "MCA=", 4) != 0) return -1;
    return static_cast<long>(std::strlen(action + 4));
}

}  // namespace

// RuleLimitFault: a connection pattern longer than the rule's pattern field
// (CON= only), or an MCA= user id that is empty or longer than a user id
// may be. Such a rule is refused when it is read rather than cut, since a
// cut pattern or user id would be a rule nobody wrote.
const char *RuleLimitFault(const char *rule, bool isCon, char *buf, size_t bufSize) {
    if (rule == nullptr || buf == nullptr || bufSize == 0) return nullptr;
    char field[kRuleSize];
    const char *kind = isCon ? "CON" : "SSL";
    if (isCon) {
        int len = RuleField(rule, 0, field, sizeof field);
        if (len > kConPatternMax) {
            std::snprintf(buf, bufSize, "Connection refused, CON connection pattern too long, max [%d] was [%d]",
                          kConPatternMax, len);
            return buf;
        }
    }
    if (RuleField(rule, isCon ? 2 : 1, field, sizeof field) < 0) return nullptr;
    long mca = MCAValueLength(field);
    if (mca == 0) {
        std::snprintf(buf, bufSize, "Connection refused, %s MCA= names no user id", kind);
        return buf;
    }
    if (mca > kMCAUserMax) {
        std::snprintf(buf, bufSize, "Connection refused, %s MCA= user id too long, max [%d] was [%ld]", kind,
                      kMCAUserMax, mca);
        return buf;
    }
    return nullptr;
}

// SetMCAField: the first 12 characters of user into the MCA user id of the
// channel definition, the rest of the field NUL bytes.
void SetMCAField(MQCD *pCD, const char *user) {
    std::memset(pCD->MCAUserIdentifier, 0, sizeof pCD->MCAUserIdentifier);
    size_t n = user ? std::strlen(user) : 0;
    if (n > sizeof pCD->MCAUserIdentifier) n = sizeof pCD->MCAUserIdentifier;
    if (n) std::memcpy(pCD->MCAUserIdentifier, user, n);
}

namespace {

// The path of a rule's file, "" for a setting from no file.
const char *FileOf(const WorkStorage *pWS, RuleSource src) {
    if (src.file < 1 || src.file > pWS->set.lRuleFileCount || src.file > kRuleFilesMax) return "";
    return pWS->set.RuleFiles[src.file - 1];
}

}  // namespace

// NoteRule: keyword and the first textLen characters of text (a rule as the
// reader stored it) as the rule filter decided by, at the place src.
int NoteRule(WorkStorage *pWS, const char *filter, RuleSource src, const char *keyword, const char *text,
             size_t textLen) {
    pWS->verdict.lastRule = -1;
    if (src.file == 0) return -1;
    char shown[kRuleTextSize];
    JoinText(shown, sizeof shown, {keyword});
    const size_t have = std::strlen(shown);
    if (textLen > sizeof shown - 1 - have) textLen = sizeof shown - 1 - have;
    std::memcpy(shown + have, text, textLen);
    shown[have + textLen] = '\0';
    pWS->verdict.lastRule = AddDecidingRule(&pWS->verdict, filter, FileOf(pWS, src), src.line, shown);
    return pWS->verdict.lastRule;
}

// NoteListPart: the part of a list that holds the byte at offset at, as the
// rule filter decided by: its keyword and the value its line added (the
// separator that ends it written as ';').
int NoteListPart(WorkStorage *pWS, const char *filter, const ListSources &parts, const char *list, size_t at,
                 const char *keyword) {
    const int count = parts.count < 0 ? 0 : parts.count > kListPartsMax ? kListPartsMax : parts.count;
    const size_t listLen = FieldLen(list, kListSize - 1);
    for (int i = 0; i < count; ++i) {
        size_t from = parts.from[i], to = parts.to[i];
        if (at < from || at >= to || to > listLen) continue;
        size_t n = to - from;
        while (n > 0 && (list[from + n - 1] == ',' || list[from + n - 1] == ';')) --n;
        char value[kRuleTextSize];  // the shown text is cut to a rule text anyway
        CopyField(value, sizeof value, list + from, n, nullptr);
        AppendText(value, sizeof value, ";");
        return NoteRule(pWS, filter, parts.source[i], keyword, value, std::strlen(value));
    }
    return -1;
}
