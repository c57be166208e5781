// The MCA user cut out of an attribute of the partner's certificate: an
// SSL= rule's MCA=CN(15,8) takes 8 characters of the CN from its 15th on.
#include <cstring>

#include "checks/checks.h"
#include "core/text.h"
#include "log/log.h"

namespace {

constexpr int kMaxKey = 6;    // longest attribute name a KEY(from,length) may give
constexpr long kMaxFrom = 99;  // the highest starting position accepted

const char kFormatLine[] = "Invalid MCA Specification was spefified. Format like: MCA=CN(15,8)";

// Decimal value at text: leading blanks skipped, reading stops at the first
// non-digit, no digits give 0; saturates instead of overflowing.
long DecimalAt(const char *text) {
    while (*text == ' ') ++text;
    long v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        v = v * 10 + (*text - '0');
        if (v > 100000) v = 100000;
    }
    return v;
}

// Removes every blank from text, in place.
void RemoveBlanks(char *text) {
    char *to = text;
    for (const char *from = text; *from; ++from)
        if (*from != ' ') *to++ = *from;
    *to = '\0';
}

}  // namespace

// getDNMCAUser: parses KEY(from,length), finds "KEY=" in the DN text (plain
// text search, so a key is also found at the end of a longer attribute
// name) and copies length characters of its value from position from on,
// without blanks, into out.
CheckResult getDNMCAUser(const char *spec, const char *dn, char *out, int outSize, WorkStorage *pWS) {
    if (pWS->set.lTraceLevel > 1) LogData(2, "getDNMCAUser()", pWS);
    if (out == nullptr || outSize < 2 || spec == nullptr || dn == nullptr) return CheckResult::kRefuse;
    out[0] = '\0';

    const char *open = std::strchr(spec, '(');
    if (open == nullptr) {
        NoteFailure(&pWS->verdict);
        LogRefusal(pWS, "%s", kFormatLine);
        return CheckResult::kRefuse;
    }
    const long from = DecimalAt(open + 1);
    if (from < 1 || from > kMaxFrom) {
        NoteFailure(&pWS->verdict);
        LogRefusal(pWS, "%s", "Invalid MCA Specification was spefified. From shall be positive (1 thru 99)");
        return CheckResult::kRefuse;
    }
    const char *comma = std::strchr(open + 1, ',');
    const char *close = comma ? std::strchr(comma + 1, ')') : nullptr;
    if (close == nullptr || close == comma + 1) {
        NoteFailure(&pWS->verdict);
        LogRefusal(pWS, "%s", kFormatLine);
        return CheckResult::kRefuse;
    }
    const long length = DecimalAt(comma + 1);
    if (length < 1 || length > outSize - 1) {
        NoteFailure(&pWS->verdict);
        LogRefusal(pWS, "Invalid MCA Specification was spefified. From shall be positive (1 thru %ld)",
               static_cast<long>(outSize - 1));
        return CheckResult::kRefuse;
    }

    const size_t keyLen = static_cast<size_t>(open - spec);
    if (keyLen == 0 || keyLen > static_cast<size_t>(kMaxKey)) {
        NoteFailure(&pWS->verdict);
        return CheckResult::kRefuse;
    }
    char key[kMaxKey + 2];
    std::memcpy(key, spec, keyLen);
    key[keyLen] = '=';
    key[keyLen + 1] = '\0';

    const char *at = std::strstr(dn, key);
    if (at == nullptr) {
        // No value to cut a user id from: refused, naming what was missing.
        LogRefusal(pWS, "Specified MCA=%s refused: the certificate's DN holds no attribute %.*s", spec,
               static_cast<int>(keyLen + 1), key);
        return CheckResult::kRefuse;
    }
    const char *value = at + keyLen + 1;
    ListItem attribute;
    ListWalk(value, std::strlen(value), ",").Next(&attribute);
    const long valueLen = static_cast<long>(attribute.length);
    if (from > valueLen) {
        LogRefusal(pWS, "Specified MCA=%s pointed points behind the value", spec);
        return CheckResult::kRefuse;
    }
    long take = valueLen - (from - 1);
    if (take > length) take = length;
    CopyField(out, static_cast<size_t>(outSize), value + (from - 1), static_cast<size_t>(take), nullptr);
    RemoveBlanks(out);
    if (out[0] == '\0') {
        // Only blanks: an empty MCA user would let the agent choose its own.
        LogRefusal(pWS, "Specified MCA=%s gives an empty user id", spec);
        return CheckResult::kRefuse;
    }
    if (pWS->set.lTraceLevel > 1) LogFmt(2, pWS, "  Extracted MCA User [%s]", out);
    return CheckResult::kPass;
}
