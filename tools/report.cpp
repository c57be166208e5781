/*
 * Reads audit records, one JSON object a line, and adds them up into tables of counts. ReadLines
 * cuts a file into lines and hands each to a sink; Summary::Line has ReadRecord parse it in place,
 * drops what lies outside the selection, and sends decisions to Count, which builds a key for each
 * table. A Record holds views into the line's buffer, so what outlives the line must be copied, as
 * the keys are. Times are handled as milliseconds since 1970 throughout, and the tables come out
 * through Table::Sorted and SplitKey.
 */
#include "report.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "json.h"

namespace report {

namespace {

// The exit reasons a record names, as the queue manager numbers them.
constexpr int kInit = 11, kTerm = 12, kSecMsg = 15, kInitSec = 16, kSecParms = 29;

struct ReasonName {
    const char *name;
    int code;
};
const ReasonName kReasons[] = {{"MQXR_INIT", kInit},         {"MQXR_TERM", kTerm},
                               {"MQXR_SEC_MSG", kSecMsg},    {"MQXR_INIT_SEC", kInitSec},
                               {"MQXR_SEC_PARMS", kSecParms}};

// The deepest nesting of arrays and objects a record may hold.
constexpr int kDepthMax = 16;

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The value of n digits at s (all digits checked by the caller).
int Digits(const char *s, int n) {
    // Four digits at most are asked for here, so an int cannot overflow.
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

bool AllDigits(std::string_view s, size_t from, size_t n) {
    // The length is checked here, so a caller may ask about a place beyond the end of s and simply
    // gets false.
    if (from + n > s.size()) return false;
    for (size_t i = from; i < from + n; ++i)
        if (!Digit(s[i])) return false;
    return true;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; ParseDate tests the month before it calls this.
int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a valid civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
    // Years are counted from March, so that a leap day is the last day of its year and shifts no
    // month after it. January and February thus belong to the year before: 1970-01-01 is worked
    // out with y = 1969.
    y -= m <= 2;
    // Rounds down for negative years too, which January of year 0 needs: y is then -1, era -1 and
    // yoe 399. Plain division would give era 0 and a negative yoe.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the year from March 1. The months' lengths from March on follow a pattern of 153 days
    // in five months: March gives 0 days before it, April 31, May 61. January 1 gives 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01.
    // For 1970-01-01: 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// YYYY-MM-DD at the start of s, as days since 1970.
bool ParseDate(std::string_view s, int64_t *days) {
    if (s.size() < 10 || !AllDigits(s, 0, 4) || s[4] != '-' || !AllDigits(s, 5, 2) || s[7] != '-' ||
        !AllDigits(s, 8, 2))
        return false;
    const int y = Digits(s.data(), 4), m = Digits(s.data() + 5, 2), d = Digits(s.data() + 8, 2);
    // The order matters: DaysInMonth may be called only once the month is known to be in range.
    if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
    *days = DaysFromCivil(y, m, d);
    return true;
}

// Hex digit value, -1 for none.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes code point cp as UTF-8 at out; the number of bytes.
size_t PutUtf8(char *out, unsigned long cp) {
    // cp must be a code point up to 0x10FFFF and no surrogate; String, the caller, sees to both.
    // Example: 0x20AC takes the three-byte branch and gives E2 82 AC. out needs room for up to
    // four bytes, and no terminator is written.
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The fields of a record the report reads, each a slot; a "<name>_hex"
// sibling has a slot of its own. The connection's other fields are read
// for a replay of the decision.
enum Slot {
    // The order must match kSlotNames entry for entry, since SlotOf returns the index of a name as
    // the slot. A new field goes into both lists at the same place, before kSlots.
    kTime, kReason, kOutcome, kQmgr, kChannel, kConname, kRemoteUser, kClientUser, kFilter, kHost, kRule,
    kQmgrHex, kChannelHex, kConnameHex, kRemoteUserHex, kClientUserHex, kFilterHex, kHostHex,
    kChannelType, kScydata, kPartner, kSslPeer, kSslIssuer, kDefinitionMcaUser, kFap, kActive, kLimit, kMcaUser,
    kScydataHex, kPartnerHex, kSslPeerHex, kSslIssuerHex, kDefinitionMcaUserHex,
    kSlots, kNone = -1
};
const char *const kSlotNames[kSlots] = {"time",         "reason",          "outcome",    "qmgr",
                                        "channel",      "conname",         "remote_user", "client_user",
                                        "filter",       "host",            "rule",       "qmgr_hex",
                                        "channel_hex",  "conname_hex",     "remote_user_hex",
                                        "client_user_hex", "filter_hex",   "host_hex",
                                        "channel_type", "scydata",         "partner",    "ssl_peer",
                                        "ssl_issuer",   "definition_mca_user", "fap",    "active",
                                        "limit",        "mca_user",        "scydata_hex", "partner_hex",
                                        "ssl_peer_hex", "ssl_issuer_hex",  "definition_mca_user_hex"};

// The members of a rule object.
enum RuleSlot { kRuleFile, kRuleLine, kRuleText, kRuleFileHex, kRuleTextHex, kRuleSlots };
const char *const kRuleSlotNames[kRuleSlots] = {"file", "line", "text", "file_hex", "text_hex"};

// The members of an MCA user object.
enum McaSlot { kMcaShort, kMcaLong, kMcaShortHex, kMcaLongHex, kMcaSlots };
const char *const kMcaSlotNames[kMcaSlots] = {"short", "long", "short_hex", "long_hex"};

// The slot of key among names, kNone for a field the report does not read.
// The names' lengths are compared first: most keys differ there.
template <size_t N>
int SlotOf(std::string_view key, const char *const (&names)[N]) {
    // Worked out once for each N, not for each table: tables of the same size would share the
    // lengths of the first one used. The three tables here have 33, 5 and 4 names, so each has
    // lengths of its own.
    static const auto lengths = [&names] {
        std::array<size_t, N> l{};
        for (size_t i = 0; i < N; ++i) l[i] = std::strlen(names[i]);
        return l;
    }();
    for (size_t i = 0; i < N; ++i)
        if (key.size() == lengths[i] && std::memcmp(key.data(), names[i], key.size()) == 0)
            return static_cast<int>(i);
    return kNone;
}

// A strict reader of one JSON text (RFC 8259) in a writable buffer: strings
// are decoded in place (a decoded string is never longer than its JSON
// form), so the views it gives point into the buffer.
class Reader {
public:
    // The buffer is overwritten while it is read and must outlive every view taken from it. It
    // needs no terminating null; end_ alone bounds the reading.
    Reader(char *text, size_t size) : p_(text), end_(text + size) {}

    // Holds string literals only, because ReadRecord hands the pointer on after the Reader is
    // gone. The last Fail wins, so an outer method can replace the reason an inner one gave.
    const char *why = "not JSON";

    // The whole line as one record object and nothing after it.
    bool Top(Record *r) {
        Space();
        if (!Object(r)) return false;
        Space();
        if (p_ != end_) return Fail("text after the record");
        return true;
    }

private:
    char *p_, *end_;
    // The values as read, by slot, until Complete checks them and moves them to the record. Fields
    // may come in any order, so a hex sibling can be matched with its plain field only at the end.
    std::string_view slot_[kSlots];
    std::string_view rule_[kRuleSlots];
    std::string_view mca_[kMcaSlots];
    // seen_ marks a key that occurred with whatever value, isString_ one whose value was a string.
    // A field given as null is therefore seen but no string.
    bool seen_[kSlots] = {};
    bool isString_[kSlots] = {};

    bool Fail(const char *w) {
        why = w;
        return false;
    }
    void Space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
    }
    bool Eat(char c) {
        if (p_ < end_ && *p_ == c) return ++p_, true;
        return false;
    }
    // Moves p_ only on a full match and does not look at what follows. In "nullx" the word is
    // taken, and the caller then fails on the x, where it wants a comma or a closing bracket.
    bool Word(const char *w) {
        const size_t n = std::strlen(w);
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
        p_ += n;
        return true;
    }

    // Moves p_ only when all four digits are good; *v is built up as it goes and means nothing
    // after a false.
    bool Hex4(unsigned *v) {
        if (end_ - p_ < 4) return false;
        *v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = HexValue(p_[i]);
            if (d < 0) return false;
            *v = *v * 16 + static_cast<unsigned>(d);
        }
        p_ += 4;
        return true;
    }

    // A string at p_ (its opening quote), decoded in place into *out.
    bool String(std::string_view *out) {
        if (!Eat('"')) return Fail("not JSON");
        char *w = p_;
        char *const start = p_;
        while (true) {
            // Plain bytes first, moved down only once an escape has been met.
            char *run = p_;
            while (p_ < end_) {
                const unsigned char c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            // Until the first escape w equals run and nothing is copied. After it the two ranges
            // may overlap, hence memmove.
            if (w != run) std::memmove(w, run, static_cast<size_t>(p_ - run));
            w += p_ - run;
            if (p_ >= end_) return Fail("a string without its end");
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                *out = std::string_view(start, static_cast<size_t>(w - start));
                return true;
            }
            if (c < 0x20) return Fail("a control character in a string");
            if (c >= 0x80) {
                // The length comes from the lead byte and what follows within the buffer, so a
                // sequence cut off by the end of the line is refused and not read past.
                const size_t n = json::Utf8Length(std::string_view(p_, static_cast<size_t>(end_ - p_)));
                if (n == 0) return Fail("a string that is not UTF-8");
                std::memmove(w, p_, n);
                w += n;
                p_ += n;
                continue;
            }
            ++p_;  // the backslash
            if (p_ >= end_) return Fail("a string without its end");
            const char e = *p_++;
            switch (e) {
                case '"': *w++ = '"'; break;
                case '\\': *w++ = '\\'; break;
                case '/': *w++ = '/'; break;
                case 'b': *w++ = '\b'; break;
                case 'f': *w++ = '\f'; break;
                case 'n': *w++ = '\n'; break;
                case 'r': *w++ = '\r'; break;
                case 't': *w++ = '\t'; break;
                case 'u': {
                    unsigned v;
                    if (!Hex4(&v)) return Fail("a bad \\u escape");
                    unsigned long cp = v;
                    // A low half may come only after a high half, which takes both at once below;
                    // standing alone it is no character.
                    if (v >= 0xDC00 && v <= 0xDFFF) return Fail("a bad \\u escape");
                    if (v >= 0xD800 && v <= 0xDBFF) {
                        unsigned low;
                        if (!Word("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF)
                            return Fail("a bad \\u escape");
                        cp = 0x10000 + ((static_cast<unsigned long>(v) - 0xD800) << 10) + (low - 0xDC00);
                    }
                    w += PutUtf8(w, cp);
                    break;
                }
                default: return Fail("a bad escape");
            }
        }
    }

    // A number in the grammar's form; *integer set when it is a plain
    // integer that fits, with its value.
    bool Number(bool *integer, long *value) {
        const char *from = p_;
        Eat('-');
        // A leading 0 must stand alone: of "012" only the 0 is read, and the caller then fails on
        // the 1.
        if (Eat('0')) {
        } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && Digit(*p_)) ++p_;
        } else {
            return Fail("not JSON");
        }
        const char *intEnd = p_;
        bool plain = true;
        if (Eat('.')) {
            plain = false;
            if (p_ >= end_ || !Digit(*p_)) return Fail("not JSON");
            while (p_ < end_ && Digit(*p_)) ++p_;
        }
        if (Eat('e') || Eat('E')) {
            plain = false;
            // At most one sign is taken; a second one fails the digit test that follows.
            if (!Eat('+')) Eat('-');
            if (p_ >= end_ || !Digit(*p_)) return Fail("not JSON");
            while (p_ < end_ && Digit(*p_)) ++p_;
        }
        *integer = plain && intEnd - from <= 18;
        // 1.0 and 1e3 are valid numbers but no plain integers, and neither is one of more than 18
        // characters, its minus included. *value is then left as it was, so callers must look at
        // *integer first.
        if (*integer) {
            long v = 0;
            for (const char *q = *from == '-' ? from + 1 : from; q < intEnd; ++q) v = v * 10 + (*q - '0');
            *value = *from == '-' ? -v : v;
        }
        return true;
    }

    // Any value, checked and passed over.
    bool Skip(int depth) {
        // Bounds the recursion, and so the stack a hostile or broken line can use. Each value
        // counts, not just brackets: sixteen nested arrays with nothing in the innermost pass, but
        // a number inside it is at depth 17 and fails.
        if (depth > kDepthMax) return Fail("nested too deep");
        Space();
        if (p_ >= end_) return Fail("not JSON");
        std::string_view s;
        bool integer;
        long v;
        switch (*p_) {
            // A skipped string is decoded in the buffer like any other, so that its escapes and
            // its UTF-8 are checked by the same code; the view is dropped.
            case '"': return String(&s);
            case '{':
                ++p_;
                Space();
                if (Eat('}')) return true;
                // After a comma another member must come: a trailing comma, as in {"a":1,}, fails
                // in String, which finds no quote.
                do {
                    Space();
                    if (!String(&s)) return false;
                    Space();
                    if (!Eat(':')) return Fail("not JSON");
                    if (!Skip(depth + 1)) return false;
                    Space();
                } while (Eat(','));
                return Eat('}') ? true : Fail("not JSON");
            case '[':
                ++p_;
                Space();
                if (Eat(']')) return true;
                do {
                    // No test for a closing bracket is needed after a comma: for [1,] the inner
                    // call lands in Number, which refuses the bracket.
                    if (!Skip(depth + 1)) return false;
                    Space();
                } while (Eat(','));
                return Eat(']') ? true : Fail("not JSON");
            case 't': return Word("true") ? true : Fail("not JSON");
            case 'f': return Word("false") ? true : Fail("not JSON");
            case 'n': return Word("null") ? true : Fail("not JSON");
            default: return Number(&integer, &v);
        }
    }

    // Members: the members of the object whose '{' was just read, up to
    // and with its '}'; onMember(key) reads each value. False (after Fail)
    // on the first fault.
    template <typename OnMember>
    bool Members(OnMember onMember) {
        Space();
        if (Eat('}')) return true;
        do {
            Space();
            std::string_view key;
            if (!String(&key)) return false;
            Space();
            if (!Eat(':')) return Fail("not JSON");
            Space();
            // onMember must leave p_ just behind the value, and is the one to look for repeated
            // keys. Keys the report does not read are skipped without such a look.
            if (!onMember(key)) return false;
            Space();
        } while (Eat(','));
        return Eat('}') ? true : Fail("not JSON");
    }

    // The rule object: file, line and text.
    bool RuleObject(Record *r) {
        bool seen[kRuleSlots] = {};
        if (Eat('n')) {
            // Puts the n back so that Word can check the whole of null. A null rule is valid and
            // leaves hasRule unset.
            --p_;
            return Word("null") ? true : Fail("not JSON");
        }
        if (!Eat('{')) return Fail("a rule that is not an object");
        Space();
        if (Eat('}')) return true;  // an empty rule object names no rule
        const bool read = Members([&](std::string_view key) {
            const int slot = SlotOf(key, kRuleSlotNames);
            // Depth 2, as this value lies one level below the members of the record, which Object
            // skips at depth 1.
            if (slot == kNone) return Skip(2);
            if (seen[slot]) return Fail("a field twice");
            seen[slot] = true;
            if (slot == kRuleLine) {
                bool integer;
                long v = 0;
                // The first character is tested before Number is called, and the one message
                // covers a string, a fraction and a negative line alike.
                if (p_ >= end_ || !(Digit(*p_) || *p_ == '-') || !Number(&integer, &v) || !integer || v < 0)
                    return Fail("a rule line that is no number");
                r->ruleLine = v;
                return true;
            }
            if (p_ >= end_ || *p_ != '"' || !String(&rule_[slot])) return Fail("a rule field that is no string");
            return true;
        });
        if (!read) return false;
        // Set only after the whole object has been read. The texts stay in rule_ until Complete,
        // which may take them from the hex siblings.
        r->hasRule = true;
        return true;
    }

    // The MCA user object: short and long, each a string.
    bool McaObject(Record *r) {
        // Local, since the object can occur only once: Object refuses a second "mca_user" before
        // it gets here.
        bool seen[kMcaSlots] = {};
        if (Eat('n')) {
            --p_;
            return Word("null") ? true : Fail("not JSON");
        }
        if (!Eat('{')) return Fail("an MCA user that is not an object");
        const bool read = Members([&](std::string_view key) {
            const int slot = SlotOf(key, kMcaSlotNames);
            if (slot == kNone) return Skip(2);
            if (seen[slot]) return Fail("a field twice");
            seen[slot] = true;
            if (p_ >= end_ || *p_ != '"' || !String(&mca_[slot])) return Fail("an MCA user that is no string");
            return true;
        });
        if (!read) return false;
        // An empty object sets this too, with both names left empty, other than an empty rule
        // object, which counts as no rule.
        r->hasMcaUser = true;
        return true;
    }

    // A number of a field that holds one: the channel type's digits are
    // kept as its text; a count must be a plain integer. Anything else the
    // record holds there counts as the field left out.
    bool NumberField(int slot, Record *r) {
        const char *from = p_;
        bool integer;
        long v = 0;
        if (!Number(&integer, &v)) return false;
        // A fraction, an exponent or too many digits are no error here: "limit":1.5 is read, and
        // hasLimit stays as it was.
        if (!integer) return true;
        if (slot == kChannelType) {
            // Keeps the digits as written, so the type is text whichever way it came: 7 and "7"
            // both give the text 7.
            slot_[slot] = std::string_view(from, static_cast<size_t>(p_ - from));
        } else if (slot == kFap) {
            r->hasFap = true, r->fap = v;
        } else if (slot == kActive) {
            r->hasActive = true, r->active = v;
        } else {
            // The limit is the only slot left at this point; a further numeric field needs a
            // branch of its own above.
            r->hasLimit = true, r->limit = v;
        }
        return true;
    }

    bool Object(Record *r) {
        if (!Eat('{')) return Fail("not a JSON object");
        const bool read = Members([&](std::string_view key) {
            const int slot = SlotOf(key, kSlotNames);
            if (slot == kNone) return Skip(1);
            // Marked before the value is read, so even a null followed by a value counts as twice.
            // Without this the last value would silently win.
            if (seen_[slot]) return Fail("a field twice");
            seen_[slot] = true;
            return Member(slot, r);
        });
        if (!read) return false;
        // Runs once the object is closed, when all siblings have been seen.
        return Complete(r);
    }

    // The value of a known field.
    bool Member(int slot, Record *r) {
        // These two come first because they have readers of their own, which also deal with null.
        if (slot == kRule) return RuleObject(r);
        if (slot == kMcaUser) return McaObject(r);
        const bool numeric = slot == kChannelType || slot == kFap || slot == kActive || slot == kLimit;
        if (p_ < end_ && *p_ == '"') {
            std::string_view text;
            if (!String(&text)) return false;
            // A count given as a string, as "fap":"12", is read and dropped, and the record stays
            // valid with that count left out.
            if (slot == kFap || slot == kActive || slot == kLimit) return true;  // no count
            isString_[slot] = true;
            slot_[slot] = text;
            return true;
        }
        if (numeric && p_ < end_ && (Digit(*p_) || *p_ == '-')) return NumberField(slot, r);
        if (slot == kReason && p_ < end_ && (Digit(*p_) || *p_ == '-')) {
            bool integer;
            long v = 0;
            if (!Number(&integer, &v)) return false;
            // Only 1 to 999 is taken as it stands: 16 stays 16, while 0, 1000 and 16.0 all become
            // 0, which matches none of the reasons Summary::Line tests for.
            r->reason = integer && v > 0 && v < 1000 ? static_cast<int>(v) : 0;
            return true;
        }
        // Null leaves isString_ false. For an optional field that means an empty value; for the
        // time or the outcome Complete then fails the record.
        if (Word("null")) return true;  // a field the record does not hold
        return Fail(slot == kTime ? "no time" : slot == kOutcome ? "no outcome" : "a field of the wrong type");
    }

    // A "<name>_hex" value as its bytes, decoded in place; false when it is
    // not an even number of hex digits.
    static bool FromHex(std::string_view hex, std::string_view *bytes) {
        if (hex.size() % 2 != 0) return false;
        // The view points into the Reader's writable buffer. Byte i / 2 is written after digits i
        // and i + 1 have been read, so no unread digit is lost: 4D51 becomes MQ. After a false the
        // digits may be partly overwritten, which is harmless as the record is then refused.
        char *out = const_cast<char *>(hex.data());
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
            if (hi < 0 || lo < 0) return false;
            out[i / 2] = static_cast<char>(hi * 16 + lo);
        }
        *bytes = std::string_view(hex.data(), hex.size() / 2);
        return true;
    }

    // A string field, or its exact bytes where a hex sibling gives them.
    bool Pick(int slot, int hexSlot, std::string_view *out) {
        *out = slot_[slot];
        // A hex sibling that is missing or null leaves the plain value in force. One that is a
        // string wins over it, even when empty.
        if (!seen_[hexSlot] || !isString_[hexSlot]) return true;
        return FromHex(slot_[hexSlot], out) ? true : Fail("a _hex field that is not hex");
    }

    // The fields every record needs, and the rest into *r.
    bool Complete(Record *r) {
        // A time that is no string leaves an empty view in its slot and is refused before it is
        // parsed.
        if (!isString_[kTime] || !ParseTime(slot_[kTime], &r->timeMs)) return Fail("no time");
        r->time = slot_[kTime];
        if (!seen_[kReason]) return Fail("no reason");
        if (isString_[kReason]) {
            // A name that is not in kReasons is no fault: the record is kept with reason 0, which
            // is no decision.
            r->reason = 0;
            for (const ReasonName &n : kReasons)
                if (slot_[kReason] == n.name) r->reason = n.code;
        }
        if (!isString_[kOutcome]) return Fail("no outcome");
        r->outcome = slot_[kOutcome];
        // Summary::Line relies on this closed set: what is none of its three counted outcomes can
        // only be "closed". A new outcome has to be added in both places.
        if (r->outcome != "accepted" && r->outcome != "refused" && r->outcome != "warned" && r->outcome != "closed")
            return Fail("an outcome of no known kind");
        if (!Pick(kQmgr, kQmgrHex, &r->qmgr) || !Pick(kChannel, kChannelHex, &r->channel) ||
            !Pick(kConname, kConnameHex, &r->conname) || !Pick(kRemoteUser, kRemoteUserHex, &r->remoteUser) ||
            !Pick(kClientUser, kClientUserHex, &r->clientUser) || !Pick(kFilter, kFilterHex, &r->filter) ||
            !Pick(kHost, kHostHex, &r->host) || !Pick(kScydata, kScydataHex, &r->scydata) ||
            !Pick(kPartner, kPartnerHex, &r->partner) || !Pick(kSslPeer, kSslPeerHex, &r->sslPeer) ||
            !Pick(kSslIssuer, kSslIssuerHex, &r->sslIssuer) ||
            !Pick(kDefinitionMcaUser, kDefinitionMcaUserHex, &r->definitionMcaUser))
            return false;
        r->channelType = slot_[kChannelType];
        r->mcaShort = mca_[kMcaShort];
        r->mcaLong = mca_[kMcaLong];
        // Here an empty hex value counts as missing and the plain text stays, other than in Pick.
        if (!mca_[kMcaShortHex].empty() && !FromHex(mca_[kMcaShortHex], &r->mcaShort))
            return Fail("a _hex field that is not hex");
        if (!mca_[kMcaLongHex].empty() && !FromHex(mca_[kMcaLongHex], &r->mcaLong))
            return Fail("a _hex field that is not hex");
        r->ruleFile = rule_[kRuleFile];
        r->ruleText = rule_[kRuleText];
        if (!rule_[kRuleFileHex].empty() && !FromHex(rule_[kRuleFileHex], &r->ruleFile))
            return Fail("a _hex field that is not hex");
        if (!rule_[kRuleTextHex].empty() && !FromHex(rule_[kRuleTextHex], &r->ruleText))
            return Fail("a _hex field that is not hex");
        return true;
    }
};

// Appends v in decimal (no printf: this runs for every record).
void AppendNumber(std::string &out, long long v) {
    char buf[24];
    char *p = buf + sizeof buf;
    // Negated as an unsigned number, because the smallest long long has no positive counterpart
    // and negating it directly would overflow.
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    // Digits are filled in from the end of buf backwards. The loop runs at least once, so 0 gives
    // "0"; 20 characters are the most a 64-bit number takes with its sign.
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *--p = '-';
    out.append(p, static_cast<size_t>(buf + sizeof buf - p));
}

}  // namespace

const char *OutcomeName(int outcome) {
    switch (outcome) {
        case kAccepted: return "accepted";
        case kRefused: return "refused";
        case kWarned: return "warned";
        default: return "?";
    }
}

bool ParseTime(std::string_view s, int64_t *ms) {
    int64_t days;
    // 20 is the shortest valid form: 19 characters up to the seconds and a Z. This test also makes
    // the direct accesses to s[10], s[13] and s[16] valid.
    if (!ParseDate(s, &days) || s.size() < 20) return false;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
    if (!AllDigits(s, 11, 2) || s[13] != ':' || !AllDigits(s, 14, 2) || s[16] != ':' || !AllDigits(s, 17, 2))
        return false;
    const int h = Digits(s.data() + 11, 2), mi = Digits(s.data() + 14, 2), se = Digits(s.data() + 17, 2);
    // Second 60 is let through for leap seconds and comes out as the first second of the next
    // minute.
    if (h > 23 || mi > 59 || se > 60) return false;
    size_t i = 19;
    int64_t frac = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        // Weight of the next digit in milliseconds: 100, 10, 1, then 0. Digits beyond the third
        // are read but add nothing: .1234 gives 123, and .5 gives 500.
        int64_t scale = 100;
        const size_t from = i;
        for (; i < s.size() && Digit(s[i]); ++i) {
            frac += scale * (s[i] - '0');
            scale /= 10;
        }
        if (i == from) return false;
    }
    // The zone is required; a time without one is refused, not taken as local or UTC.
    if (i >= s.size()) return false;
    int64_t offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        if (!AllDigits(s, i + 1, 2) || i + 3 >= s.size() || s[i + 3] != ':' || !AllDigits(s, i + 4, 2)) return false;
        const int oh = Digits(s.data() + i + 1, 2), om = Digits(s.data() + i + 4, 2);
        if (oh > 23 || om > 59) return false;
        // Minutes east of UTC, in seconds, subtracted below to get UTC: 12:00:00+02:00 has the
        // offset 7200 and becomes 10:00:00Z.
        offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return false;
    }
    if (i != s.size()) return false;
    *ms = ((days * 86400 + h * 3600 + mi * 60 + se) - offset) * 1000 + frac;
    return true;
}

bool ParseBound(std::string_view text, bool endOfDay, int64_t *ms) {
    int64_t days;
    // The exact length keeps a full time, which starts with a date as well, from being taken as a
    // date. As an end, a date gives midnight of the next day: Summary::Line leaves out times at or
    // after the until bound, so the named day is counted whole.
    if (text.size() == 10 && ParseDate(text, &days)) {
        *ms = (days + (endOfDay ? 1 : 0)) * 86400 * 1000;
        return true;
    }
    return ParseTime(text, ms);
}

std::string FormatTime(int64_t ms) {
    // Rounds down, not towards zero, for times before 1970: -1 ms gives second -1 and day -1, rest
    // is 86399, and the text is 1969-12-31T23:59:59Z. The milliseconds are not shown.
    int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    const int64_t rest = secs - days * 86400;
    // Civil date from days since 1970 (the inverse of DaysFromCivil).
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // Takes the leap days out of the day count before dividing by 365, or the last days of an era
    // would fall into a wrong year. For day 0 of 1970 doe is 135080, so (135080 - 92 + 3 - 0) /
    // 365 = 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0: the day of the year 306 gives 10, which is January, and d
    // becomes 306 - 306 + 1 = 1.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year they belong to: 369 + 1600 + 1 = 1970.
    const int64_t y = yoe + era * 400 + (m <= 2);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return buf;
}

// The line is changed by the parsing and the record's views point into it, so the buffer must stay
// as it is while the record is in use. On false the record may be partly filled and only *why
// counts; on true *why is not touched.
bool ReadRecord(char *line, size_t size, Record *record, const char **why) {
    *record = Record();
    Reader reader(line, size);
    if (reader.Top(record)) return true;
    *why = reader.why;
    return false;
}

void Table::Add(const std::string &key, int outcome) {
    auto it = keys_.find(key);
    if (it == keys_.end()) {
        // Bounds the memory of the table: once it is full, new keys are added up together in
        // other_, while keys already held go on being counted exactly. No count is lost, but which
        // keys are held depends on the order of the records.
        if (keys_.size() >= kKeyCap) {
            ++other_.n[outcome];
            return;
        }
        it = keys_.emplace(key, Counts()).first;
    }
    ++it->second.n[outcome];
}

std::vector<std::pair<std::string, Counts>> Table::Sorted(size_t top) const {
    std::vector<std::pair<std::string, Counts>> all(keys_.begin(), keys_.end());
    std::sort(all.begin(), all.end(), [](const auto &a, const auto &b) {
        // Largest total first, ties by key, so the same counts give the same order on every run. A
        // top of 0 means no limit.
        if (a.second.Total() != b.second.Total()) return a.second.Total() > b.second.Total();
        return a.first < b.first;
    });
    if (top > 0 && all.size() > top) all.resize(top);
    return all;
}

std::vector<std::string> SplitKey(const std::string &key) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
        const size_t at = key.find(kSep, from);
        // Empty parts are kept, so a field keeps its place even when the ones before it are empty.
        // An empty key gives one empty part.
        parts.push_back(key.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

bool Glob(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p, ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // Backs up to the last star and lets it take one more byte. For A*C against ABCC the
            // star first takes B, then BC, and the C at the end then matches. Earlier stars need
            // no second try, so no recursion is needed.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

void Summary::Line(char *line, size_t size, const std::string &name, uint64_t number) {
    // Counts blank and malformed lines too, so lines is at least records plus malformed.
    ++lines;
    // Taken off before the empty test, so that a blank line ending in CR LF is not counted as
    // malformed.
    if (size > 0 && line[size - 1] == '\r') --size;
    if (size == 0) return;  // an empty line holds no record
    Record r;
    const char *why = nullptr;
    if (!ReadRecord(line, size, &r, &why)) {
        ++malformed;
        ++malformedBy[why];
        // Only the first few faults are kept as examples, while malformedBy goes on counting all
        // of them by reason.
        if (examples.size() < kExamplesCap) examples.push_back(name + ":" + std::to_string(number) + ": " + why);
        return;
    }
    ++records;
    // The lower bound is included and the upper is not, which fits ParseBound. Records left out
    // here still count in records, but do not move the first and last time.
    if ((sel_.hasSince && r.timeMs < sel_.sinceMs) || (sel_.hasUntil && r.timeMs >= sel_.untilMs) ||
        (!sel_.channel.empty() && !Glob(sel_.channel, r.channel))) {
        ++outside;
        return;
    }
    if (!anyTime || r.timeMs < firstMs) firstMs = r.timeMs;
    if (!anyTime || r.timeMs > lastMs) lastMs = r.timeMs;
    anyTime = true;
    const int outcome = r.outcome == "accepted" ? kAccepted : r.outcome == "refused" ? kRefused
                        : r.outcome == "warned" ? kWarned : -1;
    const bool decides = r.reason == kInitSec || r.reason == kSecMsg;
    // A refusal or warning at MQXR_INIT is a decision as well; an acceptance there is only counted
    // apart below. So reason 16 with "accepted" goes to Count, reason 11 with "accepted" to
    // initAccepted, and reason 29 with any outcome but "closed" to mcaUsers.
    if (outcome >= 0 && (decides || (r.reason == kInit && outcome != kAccepted))) {
        Count(r, outcome);
        return;
    }
    if (r.outcome == "closed") ++closed;
    else if (r.reason == kSecParms) ++mcaUsers;
    else if (r.reason == kInit && outcome == kAccepted) ++initAccepted;
    else ++otherRecords;
}

void Summary::Count(const Record &r, int outcome) {
    ++decisions.n[outcome];
    // The client's user is preferred, and the remote user stands in when it is empty. Both may be
    // empty, and the key is then empty too.
    const std::string_view user = r.clientUser.empty() ? r.remoteUser : r.clientUser;
    std::string_view address = r.conname;
    // Cuts off the port, so that connections of one host count together: host(1414) becomes host.
    if (address.find('(') != std::string_view::npos) address = address.substr(0, address.find('('));
    // key_ is one buffer used again for every table, which saves an allocation for each key. It
    // has to be assigned afresh before each Add.
    key_.assign(r.qmgr).append(1, kSep).append(r.channel);
    byChannel.Add(key_, outcome);
    if (outcome == kRefused) {
        key_.assign(user);
        refusedUsers.Add(key_, outcome);
        key_.assign(address);
        refusedAddresses.Add(key_, outcome);
    }
    std::string ruleKey;
    if (r.hasRule) {
        key_.assign(r.ruleFile).append(1, kSep);
        AppendNumber(key_, r.ruleLine);
        key_.append(1, kSep).append(r.ruleText);
        rules.Add(key_, outcome);
        // Copied now, because key_ is overwritten for the warned key below.
        if (outcome == kWarned) ruleKey = key_;
    }
    if (!r.filter.empty()) {
        key_.assign(r.filter);
        filters.Add(key_, outcome);
    }
    if (outcome == kWarned) {
        key_.assign(r.qmgr).append(1, kSep).append(r.channel).append(1, kSep).append(user).append(1, kSep);
        // The rule comes last because its own key holds separators: SplitKey gives six parts
        // without a rule and eight with one, if no field contains the separator itself. The first
        // five keep their places either way.
        key_.append(address).append(1, kSep).append(r.filter).append(1, kSep).append(ruleKey);
        warned.Add(key_, outcome);
    }
    // Hours as their number since 1970, so that they sort as numbers do
    // once formatted back.
    key_.clear();
    // Rounds down before 1970 as FormatTime does: -1 ms belongs to hour -1, not to hour 0.
    AppendNumber(key_, r.timeMs >= 0 ? r.timeMs / 3600000 : -((-r.timeMs + 3599999) / 3600000));
    hours.Add(key_, outcome);
}

bool ReadLines(std::FILE *f, LineSink &sink, int *err) {
    constexpr size_t kBlock = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kBlock]);
    // The start of a line that the last block broke off. It is empty for a line that lies within
    // one block, which is then handed on in place without a copy.
    std::string carry;
    bool overlong = false;
    uint64_t number = 0;
    size_t n;
    while ((n = std::fread(buf.get(), 1, kBlock, f)) > 0) {
        char *p = buf.get(), *const e = buf.get() + n;
        while (p < e) {
            char *nl = static_cast<char *>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
            if (nl == nullptr) {
                // The line goes on in the next block: kept, up to the cap.
                if (!overlong && carry.size() + static_cast<size_t>(e - p) > kLineCap) {
                    // From here the rest of the line is thrown away up to its newline, so a file
                    // without newlines cannot fill the memory. The line is still numbered and
                    // reported once, when its end is found.
                    overlong = true;
                    carry.clear();
                }
                if (!overlong) carry.append(p, static_cast<size_t>(e - p));
                break;
            }
            ++number;
            const size_t len = static_cast<size_t>(nl - p);
            // The cap is tested again here, as a line can also pass it with its last piece or
            // within a single block.
            if (overlong || carry.size() + len > kLineCap) {
                sink.Overlong(number);
            } else if (!carry.empty()) {
                carry.append(p, len);
                // The sink may write into the line, but must not keep the pointer: carry is
                // cleared and the block is filled anew after the call.
                sink.Line(&carry[0], carry.size(), number);
            } else {
                sink.Line(p, len, number);
            }
            overlong = false;
            carry.clear();
            p = nl + 1;
        }
    }
    const bool failed = std::ferror(f) != 0;
    if (failed) *err = errno;
    // A last line without its newline (one being written, perhaps) counts
    // as any other.
    if (overlong || !carry.empty()) {
        // Reached after a read error as well, so what was read of the broken-off line still goes
        // to the sink before false is returned.
        ++number;
        if (overlong)
            sink.Overlong(number);
        else
            sink.Line(&carry[0], carry.size(), number);
    }
    return !failed;
}

bool Summary::ReadFile(std::FILE *f, const std::string &name, int *err) {
    // The summary's lines, counted under the file's name.
    class Counting : public LineSink {
    public:
        // Holds references only, which is enough as the object lives no longer than the ReadLines
        // call below.
        Counting(Summary &s, const std::string &name) : s_(s), name_(name) {}
        void Line(char *line, size_t size, uint64_t number) override { s_.Line(line, size, name_, number); }
        void Overlong(uint64_t number) override {
            // An overlong line never reaches Summary::Line, so it is added to lines and to
            // malformed here to keep the totals whole.
            ++s_.lines;
            ++s_.malformed;
            ++s_.malformedBy["a line over 64 KiB"];
            if (s_.examples.size() < kExamplesCap)
                s_.examples.push_back(name_ + ":" + std::to_string(number) + ": a line over 64 KiB");
        }

    private:
        Summary &s_;
        const std::string &name_;
    } counting(*this, name);
    // The counts add up over several calls, one for each file, while line numbers start at 1 again
    // in each.
    return ReadLines(f, counting, err);
}

}  // namespace report
