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
// a few 64-bit word steps per string character (as many as the active
// positions span), and the sets live on the stack (about 3.5 KB, no heap).
//
// No move jumps over a star (a well-formed range holds no '*'), so once a star
// position is active, whatever a lower position could still reach it can
// reach as well: the lower positions are dropped, and the active set always
// lies between the highest active star and the next star. Within that stretch
// the set is a bit set, advanced a word at a time: a position moves on by one
// when its character equals the string character or when it is a '?', a '#'
// meeting a digit or a '$' meeting a letter; the few range positions are
// tested one by one.
//
// Character classes are fixed to ASCII (0-9, A-Z, a-z), which is what the C
// locale gives; the host process may have set another locale, and a match
// must not change with it.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "checks/checks.h"
#include "core/text.h"
#include "log/log.h"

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

using Word = std::uint64_t;

bool IsAlnum(char c) { return IsAsciiDigit(c) || IsAsciiLetter(c); }

int LowBit(Word w) { return __builtin_ctzll(w); }
int HighBit(Word w) { return 63 - __builtin_clzll(w); }

struct Bits {
    Word w[kWords];
    void Set(size_t i) { w[i / kWordBits] |= Word{1} << (i % kWordBits); }
    bool Has(size_t i) const { return (w[i / kWordBits] >> (i % kWordBits)) & 1u; }
};

class Matcher {
public:
    Matcher(const char *pattern, size_t length, WorkStorage *pWS)
        : p_(pattern), m_(length), nw_(length / kWordBits + 1), ws_(pWS) {}

    int Run(const char *string) {
        for (size_t w = 0; w < nw_; ++w) {
            star_.w[w] = Equal('*', w);
            any_.w[w] = Equal('?', w);
            digit_.w[w] = Equal('#', w);
            letter_.w[w] = Equal('$', w);
            open_.w[w] = Equal('[', w) | Equal('(', w);
            a_.w[w] = 0;
            b_.w[w] = 0;
        }
        cur_ = &a_;
        next_ = &b_;
        top_ = kNone;
        if (m_ > 0 && p_[0] == '*') {
            Promote(*cur_, 0, 0);
        } else {
            cur_->Set(0);
            nextStar_ = NextStar(0);
        }
        Measure(*cur_, 0, nw_ - 1);

        for (const char *s = string; *s != '\0'; ++s) {
            const char c = *s;
            const bool digit = IsAsciiDigit(c), letter = IsAsciiLetter(c);
            // Words that can hold a target: moves go at most five positions up.
            const size_t wa = low_ / kWordBits;
            const size_t wb = Min((high_ + 5) / kWordBits, nw_ - 1);
            Word carry = 0;
            for (size_t w = wa; w <= wb; ++w) {
                const Word live = cur_->w[w] & ~star_.w[w];
                Word step = 0, ranges = 0;
                if (live != 0) {
                    const Word eq = Equal(c, w);
                    step = live & (eq | any_.w[w] | (digit ? digit_.w[w] : 0) | (letter ? letter_.w[w] : 0));
                    ranges = live & open_.w[w] & ~eq;
                }
                next_->w[w] |= (step << 1) | carry;  // |=: a range may have set a bit here
                carry = step >> 63;
                while (ranges != 0) {
                    const size_t i = w * kWordBits + static_cast<size_t>(LowBit(ranges));
                    ranges &= ranges - 1;
                    if (RangeFits(i, c)) next_->Set(i + 5);
                }
            }
            // The old set is cleared where it lived, so that both sets are
            // zero outside the words in use.
            for (size_t w = wa; w <= wb; ++w) cur_->w[w] = 0;
            Bits *t = cur_;
            cur_ = next_;
            next_ = t;

            if (top_ != kNone) {
                cur_->Set(top_);
                cur_->Set(top_ + 1);
            }
            size_t top = wb;
            if (nextStar_ < m_ && cur_->Has(nextStar_)) {
                Promote(*cur_, nextStar_, wa);
                // A run of stars may reach past the words stepped.
                if ((top_ + 1) / kWordBits > top) top = (top_ + 1) / kWordBits;
            }
            if (!Measure(*cur_, wa, top)) return 0;
        }
        return cur_->Has(m_) ? 1 : 0;
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    static size_t Min(size_t a, size_t b) { return a < b ? a : b; }

    // Bit j set when pattern position 64 * w + j (below the length) holds c.
    Word Equal(char c, size_t w) const {
        constexpr Word kOnes = 0x0101010101010101ull;
        constexpr Word kLow7 = 0x7f7f7f7f7f7f7f7full;
        const Word spread = kOnes * static_cast<unsigned char>(c);
        Word out = 0;
        for (size_t k = 0; k < kWordBits / 8; ++k) {
            const size_t at = w * kWordBits + k * 8;
            if (at >= m_) break;
            Word bits = 0;
            if (at + 8 <= m_) {
                Word x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                std::memcpy(&x, p_ + at, sizeof x);
#else
                for (int j = 7; j >= 0; --j) x = (x << 8) | static_cast<unsigned char>(p_[at + j]);
#endif
                x ^= spread;
                // 0x80 in every byte that is zero, nothing elsewhere.
                const Word zero = ~(((x & kLow7) + kLow7) | x | kLow7);
                // Gathers the eight flags, byte j to bit j.
                bits = ((zero >> 7) * 0x0102040810204080ull) >> 56;
            } else {
                for (size_t j = 0; at + j < m_; ++j)
                    if (p_[at + j] == c) bits |= Word{1} << j;
            }
            out |= bits << (k * 8);
        }
        return out;
    }

    // The first star at or after position from, or the length.
    size_t NextStar(size_t from) const {
        if (from >= m_) return m_;
        size_t w = from / kWordBits;
        Word bits = star_.w[w] & (~Word{0} << (from % kWordBits));
        while (bits == 0) {
            if (++w >= nw_) return m_;
            bits = star_.w[w];
        }
        return w * kWordBits + static_cast<size_t>(LowBit(bits));
    }

    // Star position n has become active: the active star is the last of its
    // run, every position below it is dropped, and the position after it
    // opens (the empty run). Words below fromWord are already zero.
    void Promote(Bits &set, size_t n, size_t fromWord) {
        size_t t = n;
        while (t + 1 < m_ && p_[t + 1] == '*') ++t;
        for (size_t w = fromWord; w < t / kWordBits; ++w) set.w[w] = 0;
        set.w[t / kWordBits] &= ~Word{0} << (t % kWordBits);
        set.Set(t);
        set.Set(t + 1);
        top_ = t;
        nextStar_ = NextStar(t + 1);
    }

    // Finds the lowest and highest active positions among words wa..wb;
    // false when none is active.
    bool Measure(const Bits &set, size_t wa, size_t wb) {
        wb = Min(wb, nw_ - 1);
        size_t w = wa;
        while (w <= wb && set.w[w] == 0) ++w;
        if (w > wb) return false;
        low_ = w * kWordBits + static_cast<size_t>(LowBit(set.w[w]));
        size_t v = wb;
        while (set.w[v] == 0) --v;
        high_ = v * kWordBits + static_cast<size_t>(HighBit(set.w[v]));
        return true;
    }

    // A range element at position i, met by a character other than its
    // opener: true when it is well formed and c lies between its bounds.
    bool RangeFits(size_t i, char c) {
        const char closer = p_[i] == '[' ? ']' : ')';
        // Each test stops at the first character that is not part of the
        // form, so nothing past the pattern is read.
        if (i + 4 >= m_ || !IsAlnum(p_[i + 1]) || p_[i + 2] != '-' || !IsAlnum(p_[i + 3]) || p_[i + 4] != closer)
            return false;
        const int low = static_cast<signed char>(p_[i + 1]);
        const int high = static_cast<signed char>(p_[i + 3]);
        const int code = static_cast<signed char>(c);
        if (ws_ != nullptr && ws_->set.lTraceLevel > 0) {
            std::snprintf(ws_->scratch.MsgBuf, sizeof ws_->scratch.MsgBuf, "Testing..... from %i to %i string %i", low, high, code);
            LogData(3, ws_->scratch.MsgBuf, ws_);
        }
        return code >= low && code <= high;
    }

    const char *p_;
    size_t m_;
    size_t nw_;  // words in use: positions 0 .. m_
    WorkStorage *ws_;
    Bits star_, any_, digit_, letter_, open_;  // where the pattern holds '*', '?', '#', '$', '[' or '('
    Bits a_, b_;
    Bits *cur_ = nullptr;   // the active positions
    Bits *next_ = nullptr;  // built for the next character
    size_t top_ = kNone;    // the highest active star, once one is active
    size_t nextStar_ = 0;   // the first star above every active position, or m_
    size_t low_ = 0;        // lowest active position
    size_t high_ = 0;       // highest active position
};

// The common patterns are plain text, perhaps ended by stars: an address
// prefix (10.1.*), a user id, a certificate name (pay-app-*). Every element
// of plain text matches only itself and stars at the end take any rest, so
// such a pattern matches exactly when the string is that text, or begins
// with it: the walk's own result, without setting up its position sets.
// -1 when the pattern is not of that form.
bool IsSpecial(char c) { return c == '*' || c == '?' || c == '#' || c == '$' || c == '[' || c == '('; }

int MatchPlain(const char *pattern, size_t length, const char *string) {
    size_t plain = 0;
    while (plain < length && !IsSpecial(pattern[plain])) ++plain;
    size_t end = plain;
    while (end < length && pattern[end] == '*') ++end;
    if (end != length) return -1;
    if (std::strncmp(string, pattern, plain) != 0) return 0;
    return plain < length || string[plain] == '\0' ? 1 : 0;
}

// Matches the first length characters of pattern against string.
int MatchCounted(const char *pattern, size_t length, const char *string, WorkStorage *pWS) {
    if (length > kMaxPattern) return 0;
    // A plain first character matches only itself: most elements of a long
    // list are told apart here (the string's end differs from it too).
    if (length > 0 && FirstRulesOut(pattern[0], string)) return 0;
    const int plain = MatchPlain(pattern, length, string);
    if (plain >= 0) return plain;
    Matcher matcher(pattern, length, pWS);
    return matcher.Run(string);
}

}  // namespace

bool FirstRulesOut(char first, const char *string) {
    return first != '\0' && !IsSpecial(first) && string != nullptr && first != string[0];
}

int wildcmp(const char *pattern, const char *string, WorkStorage *pWS) {
    if (pattern == nullptr || string == nullptr) return 0;
    // Patterns longer than kMaxPattern never match: no configuration field
    // can hold one, and the position sets are sized for that limit.
    const void *end = std::memchr(pattern, '\0', kMaxPattern + 1);
    if (end == nullptr) return 0;
    return MatchCounted(pattern, static_cast<size_t>(static_cast<const char *>(end) - pattern), string, pWS);
}

int wildcmpn(const char *pattern, size_t length, const char *string, WorkStorage *pWS) {
    if (pattern == nullptr || string == nullptr) return 0;
    // A NUL ends the pattern early, as it ends a terminated one.
    length = FieldLen(pattern, length);
    return MatchCounted(pattern, length, string, pWS);
}

int wildcmplist(const char *list, const char *string, int mode, WorkStorage *pWS) {
    if (list == nullptr || string == nullptr) return 0;
    ListWalk walk(list, std::strlen(list), ",;");
    for (ListItem item; walk.Next(&item);) {
        const char *p = item.text;
        const size_t length = item.length;
        const bool separated = !item.last;
        // A separator at the end of the list adds no element, and an empty
        // list holds none.
        if (length == 0 && !separated) return 0;

        // An element over kMaxElement characters never matches, not even
        // as the keyword (fail closed); the configuration reader refuses
        // such elements when it reads them, so one can reach here only from
        // a caller's own text.
        if (length <= kMaxElement) {
            if (mode == 1 && separated && length >= 12 && std::memcmp(p, "BLANK_USERID", 12) == 0 &&
                string[0] == '\0') {
                if (pWS != nullptr && pWS->set.lTraceLevel > 0) {
                    std::snprintf(pWS->scratch.MsgBuf, sizeof pWS->scratch.MsgBuf, "  BLANK_USER match");
                    LogData(1, pWS->scratch.MsgBuf, pWS);
                }
                return 1;
            }
            if (MatchCounted(p, length, string, pWS) == 1) return 1;
        }
    }
    return 0;
}
