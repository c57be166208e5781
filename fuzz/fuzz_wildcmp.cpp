// Fuzz target for wildcmp and wildcmplist. Input: one flag byte (bit 0: the
// list mode), then the pattern, the string and the list, separated by NUL
// bytes. Short inputs are checked against the backtracking walk, memoised so
// that its run time stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "checks/checks.h"
#include "config/config.h"
#include "core/text.h"
#include "exit/exit.h"
#include "limit/limit.h"
#include "log/log.h"
#include "log/names.h"
#include "platform/platform.h"

namespace {

// Offsets run from 0 up to and including the length, so the memo table is one larger than this in
// each direction. Match indexes it unchecked, so callers compare lengths first.
constexpr size_t kRefMax = 96;  // longest pattern or string the reference takes

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The backtracking walk; a result once known for a (pattern, string) offset
// pair is kept, which makes the walk polynomial without changing it.
struct Reference {
    // Held by reference, so both strings must outlive the object.
    const std::string &p, &s;
    signed char memo[kRefMax + 1][kRefMax + 1];

    Reference(const std::string &pattern, const std::string &string) : p(pattern), s(string) {
        // Sets each byte to 0xFF, which reads as -1 in a signed char: not yet known. Known results
        // are 0 or 1.
        std::memset(memo, -1, sizeof memo);
    }

    int Match(size_t i, size_t j) {
        if (memo[i][j] >= 0) return memo[i][j];
        const size_t i0 = i, j0 = j;
        int r = Walk(i, j);
        memo[i0][j0] = static_cast<signed char>(r);
        return r;
    }

    int Walk(size_t i, size_t j) {
        while (i < p.size()) {
            if (p[i] == '*') {
                // Tries each start the rest of the pattern could take, from zero characters
                // consumed. The empty tail is left to the code after the loop: "*" on "ab" fails
                // at t = 0 and 1, then j becomes 2 and the walk ends in a match.
                for (size_t t = j; t < s.size(); ++t)
                    if (Match(i + 1, t)) return 1;
                j = s.size();
                ++i;
                continue;
            }
            // Equality comes before the wildcard meanings, so "#" matches "#" though it is no
            // digit, and "[a-c]" matches its own text character by character.
            if (j < s.size() && p[i] == s[j]) {
                ++i;
                ++j;
                continue;
            }
            if (j >= s.size()) return 0;
            char c = s[j];
            switch (p[i]) {
            case '?':
                break;
            case '#':
                if (!Digit(c)) return 0;
                break;
            case '$':
                if (!Letter(c)) return 0;
                break;
            case '[':
            case '(': {
                char closer = p[i] == '[' ? ']' : ')';
                // A range is exactly five characters, such as "[0-9]"; a malformed or cut-off one
                // matches nothing.
                if (i + 4 >= p.size() || !(Digit(p[i + 1]) || Letter(p[i + 1])) || p[i + 2] != '-' ||
                    !(Digit(p[i + 3]) || Letter(p[i + 3])) || p[i + 4] != closer)
                    return 0;
                signed char code = static_cast<signed char>(c);
                if (code < static_cast<signed char>(p[i + 1]) || code > static_cast<signed char>(p[i + 3])) return 0;
                // With the shared step below, this passes all five characters of the range while j
                // moves by one.
                i += 4;
                break;
            }
            default:
                return 0;
            }
            ++i;
            ++j;
        }
        return j == s.size();
    }
};

int RefMatch(const std::string &p, const std::string &s) {
    auto ref = std::make_unique<Reference>(p, s);
    return ref->Match(0, 0);
}

// -1 when an element is too long for the reference.
int RefList(const std::string &list, const std::string &s, int mode) {
    size_t at = 0;
    for (;;) {
        size_t end = list.find_first_of(",;", at);
        bool separated = end != std::string::npos;
        std::string element = list.substr(at, separated ? end - at : std::string::npos);
        // A trailing separator adds no element: "a;" ends here after "a". An empty element before
        // a separator is still compared, and matches an empty string.
        if (element.empty() && !separated) return 0;
        // Longer elements are skipped, not treated as a mismatch that ends the list.
        if (element.size() <= 254) {
            // Only the first 12 characters are compared, and a separator must follow the element.
            if (mode == 1 && separated && element.compare(0, 12, "BLANK_USERID") == 0 && s.empty()) return 1;
            if (element.size() > kRefMax) return -1;
            if (RefMatch(element, s)) return 1;
        }
        if (!separated) return 0;
        at = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const int mode = data[0] & 1;
    std::string fields[3];
    size_t f = 0;
    for (size_t k = 1; k < size; ++k) {
        if (data[k] == 0) {
            // Stops at the third NUL, before fields[3] could be written; later bytes are ignored.
            if (++f == 3) break;
            continue;
        }
        fields[f] += static_cast<char>(data[k]);
    }
    const std::string &pattern = fields[0], &string = fields[1], &list = fields[2];

    // Built once and shared by every later run.
    static WorkStorage *ws = [] {
        auto *w = new WorkStorage();
        InitEmerg(w);
        w->set.lTraceLevel = 0;
        return w;
    }();

    const int single = wildcmp(pattern.c_str(), string.c_str(), ws);
    const int listed = wildcmplist(list.c_str(), string.c_str(), mode, ws);
    if (single != 0 && single != 1) std::abort();
    if (listed != 0 && listed != 1) std::abort();

    // The string bound covers both comparisons; RefList checks its elements itself.
    if (string.size() <= kRefMax) {
        if (pattern.size() <= kRefMax && single != RefMatch(pattern, string)) std::abort();
        const int want = RefList(list, string, mode);
        if (want >= 0 && listed != want) std::abort();
    }
    return 0;
}
