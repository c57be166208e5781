// The pattern language: wildcmp (one pattern against one string) and
// wildcmplist (a list of patterns separated by ',' or ';').
//
// Pattern elements: '*' any run (also empty), '?' one character, '#' one
// digit, '$' one letter, "[a-b]" / "(a-b)" one character whose signed 8-bit
// code lies between the bounds (bounds are letters or digits), anything else
// itself. Literal first: every element except '*' first compares itself with
// the string character, and on equality both sides advance by one.
//
// Between two stars the walk is deterministic: at each pattern position the
// string character admits at most one move. The classic way to match is to
// backtrack on every '*', which costs exponential time in the number of
// stars ("*a*a*a*a*...*b" against a long string of 'a'). Instead the pattern
// is run as a set of active pattern positions, advanced one string character
// at a time: a star position stays active and also activates the position
// after it (the empty run), every other position moves on by one, or by five
// for a range. The result is the same as the backtracking walk's; the cost is
// at most (pattern length x string length) steps and uses no heap.
//
// No move jumps over a star (a well-formed range holds no '*'), so once a star
// position is active, whatever a lower position could still reach it can
// reach as well; the lower positions are dropped and the active set always
// lies between the highest active star and the next star.
//
// Character classes are fixed to ASCII (0-9, A-Z, a-z), which is what the C
// locale gives; the host process may have set another locale, and a match
// must not change with it.
#include <cstdio>
#include <cstring>

#include "exit/tessaryn.h"

namespace {

// Longest pattern wildcmp accepts. Every pattern the exit matches comes from
// a configuration field of at most kListSize - 1 characters; a longer one
// cannot be a real pattern and never matches.
constexpr size_t kMaxPattern = kListSize - 1;
constexpr size_t kPositions = kMaxPattern + 1;  // positions 0 .. length
constexpr size_t kWordBits = 64;
constexpr size_t kWords = (kPositions + kWordBits - 1) / kWordBits;

// Longest list element (without its separator).
constexpr size_t kMaxElement = 254;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAlnum(char c) { return IsDigit(c) || IsLetter(c); }

struct PosSet {
    unsigned long long w[kWords];
    void Clear() { std::memset(w, 0, sizeof w); }
    void Set(size_t i) { w[i / kWordBits] |= 1ull << (i % kWordBits); }
    bool Has(size_t i) const { return (w[i / kWordBits] >> (i % kWordBits)) & 1u; }
};

class Matcher {
public:
    Matcher(const char *pattern, size_t length, WorkStorage *pWS) : p_(pattern), m_(length), ws_(pWS) {}

    int Run(const char *string) {
        cur_.Clear();
        Bounds b;
        Activate(cur_, 0, b);
        lo_ = b.Low();
        hi_ = b.high;
        for (const char *s = string; *s != '\0'; ++s) {
            next_.Clear();
            Bounds nb;
            for (size_t i = lo_; i <= hi_; ++i) {
                if (!cur_.Has(i)) continue;
                const size_t to = Step(i, *s);
                if (to != kNone) Activate(next_, to, nb);
            }
            if (!nb.any) return 0;
            std::memcpy(cur_.w, next_.w, sizeof cur_.w);
            lo_ = nb.Low();
            hi_ = nb.high;
        }
        return (m_ >= lo_ && m_ <= hi_ && cur_.Has(m_)) ? 1 : 0;
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // Where the active positions of one set lie.
    struct Bounds {
        bool any = false;
        bool star = false;
        size_t low = 0;      // lowest active position
        size_t topStar = 0;  // highest active star
        size_t high = 0;     // highest active position
        // Positions below the highest active star are dropped.
        size_t Low() const { return star ? topStar : low; }
    };

    // Marks position i active together with the positions its stars open
    // (the empty run).
    void Activate(PosSet &set, size_t i, Bounds &b) {
        if (!b.any || i < b.low) b.low = i;
        b.any = true;
        for (;;) {
            set.Set(i);
            if (i > b.high) b.high = i;
            if (i < m_ && p_[i] == '*') {
                if (!b.star || i > b.topStar) b.topStar = i;
                b.star = true;
                ++i;
                continue;
            }
            return;
        }
    }

    // The position that pattern position i moves to on string character c,
    // or kNone when the walk dies there.
    size_t Step(size_t i, char c) {
        if (i >= m_) return kNone;
        const char pc = p_[i];
        if (pc == '*') return i;
        if (pc == c) return i + 1;
        switch (pc) {
        case '?':
            return i + 1;
        case '#':
            return IsDigit(c) ? i + 1 : kNone;
        case '$':
            return IsLetter(c) ? i + 1 : kNone;
        case '[':
        case '(': {
            const char closer = pc == '[' ? ']' : ')';
            // Each test stops at the first character that is not part of the
            // form, so the terminator is never passed.
            if (i + 4 >= m_ || !IsAlnum(p_[i + 1]) || p_[i + 2] != '-' || !IsAlnum(p_[i + 3]) ||
                p_[i + 4] != closer)
                return kNone;
            const int low = static_cast<signed char>(p_[i + 1]);
            const int high = static_cast<signed char>(p_[i + 3]);
            const int code = static_cast<signed char>(c);
            if (ws_ != nullptr && ws_->lTraceLevel > 0) {
                std::snprintf(ws_->MsgBuf, sizeof ws_->MsgBuf, "Testing..... from %i to %i string %i", low, high,
                              code);
                LogData(3, ws_->MsgBuf, ws_);
            }
            return (code >= low && code <= high) ? i + 5 : kNone;
        }
        default:
            return kNone;
        }
    }

    const char *p_;
    size_t m_;
    WorkStorage *ws_;
    PosSet cur_;
    PosSet next_;
    size_t lo_ = 0;  // no position below it is active (or worth keeping)
    size_t hi_ = 0;  // no position above it is active
};

// Matches the first length characters of pattern against string.
int MatchCounted(const char *pattern, size_t length, const char *string, WorkStorage *pWS) {
    if (length > kMaxPattern) return 0;
    Matcher matcher(pattern, length, pWS);
    return matcher.Run(string);
}

}  // namespace

int wildcmp(const char *pattern, const char *string, WorkStorage *pWS) {
    if (pattern == nullptr || string == nullptr) return 0;
    // Patterns longer than kMaxPattern never match: no configuration field
    // can hold one, and the position sets are sized for that limit.
    const void *end = std::memchr(pattern, '\0', kMaxPattern + 1);
    if (end == nullptr) return 0;
    return MatchCounted(pattern, static_cast<size_t>(static_cast<const char *>(end) - pattern), string, pWS);
}

int wildcmplist(const char *list, const char *string, int mode, WorkStorage *pWS) {
    if (list == nullptr || string == nullptr) return 0;
    const char *p = list;
    for (;;) {
        const size_t length = std::strcspn(p, ",;");
        const bool separated = p[length] != '\0';
        // A separator at the end of the list adds no element, and an empty
        // list holds none.
        if (length == 0 && !separated) return 0;

        if (mode == 1 && separated && length >= 12 && std::memcmp(p, "BLANK_USERID", 12) == 0 &&
            string[0] == '\0') {
            if (pWS != nullptr && pWS->lTraceLevel > 0) {
                std::snprintf(pWS->MsgBuf, sizeof pWS->MsgBuf, "  BLANK_USER match");
                LogData(1, pWS->MsgBuf, pWS);
            }
            return 1;
        }
        // An element over kMaxElement characters never matches (fail
        // closed); the configuration reader refuses such elements when it
        // reads them, so one can reach here only from a caller's own text.
        if (length <= kMaxElement && MatchCounted(p, length, string, pWS) == 1) return 1;

        if (!separated) return 0;
        p += length + 1;
    }
}
