// A strict check of a JSON document (RFC 8259) for the tests of the tools'
// JSON output, written apart from the tools' own JSON code so that it
// shares no fault with it: one value and nothing after it but white space,
// strings of valid UTF-8 (no overlong form, no surrogate, nothing over
// U+10FFFF) without raw control characters, escapes only of the standard
// kinds, a \u surrogate only as half of a pair, numbers in the grammar's
// form.
#pragma once

#include <cstddef>
#include <string>

namespace strict_json {

class Checker {
public:
    explicit Checker(const std::string &doc) : s_(doc) {}

    // Whether the document is valid; *why says where it is not.
    bool Valid(std::string *why) {
        Space();
        const bool ok = Value(0) && (Space(), i_ == s_.size());
        if (!ok && why) *why = "invalid JSON at byte " + std::to_string(i_) + ": " + s_.substr(i_, 24);
        return ok;
    }

private:
    const std::string &s_;
    size_t i_ = 0;

    unsigned char At(size_t k) const { return k < s_.size() ? static_cast<unsigned char>(s_[k]) : 0; }
    bool Eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
        return false;
    }
    void Space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool Word(const char *w) {
        const std::string t(w);
        if (s_.compare(i_, t.size(), t) != 0) return false;
        i_ += t.size();
        return true;
    }
    bool Digits() {
        const size_t from = i_;
        while (At(i_) >= '0' && At(i_) <= '9') ++i_;
        return i_ > from;
    }
    bool Number() {
        Eat('-');
        if (Eat('0')) {
        } else if (At(i_) >= '1' && At(i_) <= '9') {
            Digits();
        } else {
            return false;
        }
        if (Eat('.') && !Digits()) return false;
        if (Eat('e') || Eat('E')) {
            if (!Eat('+')) Eat('-');
            if (!Digits()) return false;
        }
        return true;
    }
    // Four hex digits into *v.
    bool Hex4(unsigned *v) {
        *v = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = At(i_++);
            unsigned d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return false;
            *v = *v * 16 + d;
        }
        return true;
    }
    // One UTF-8 sequence of two to four bytes at i_.
    bool Utf8() {
        const unsigned char c = At(i_);
        size_t n;
        unsigned long cp, min;
        if (c >= 0xC0 && c <= 0xDF) n = 2, cp = c & 0x1F, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF7) n = 4, cp = c & 0x07, min = 0x10000;
        else return false;
        for (size_t k = 1; k < n; ++k) {
            if ((At(i_ + k) & 0xC0) != 0x80 || i_ + k >= s_.size()) return false;
            cp = (cp << 6) | (At(i_ + k) & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i_ += n;
        return true;
    }
    bool String() {
        if (!Eat('"')) return false;
        while (i_ < s_.size()) {
            const unsigned char c = At(i_);
            if (c == '"') return ++i_, true;
            if (c < 0x20) return false;
            if (c >= 0x80) {
                if (!Utf8()) return false;
                continue;
            }
            ++i_;
            if (c != '\\') continue;
            const unsigned char e = At(i_++);
            if (e == 'u') {
                unsigned v;
                if (!Hex4(&v)) return false;
                if (v >= 0xDC00 && v <= 0xDFFF) return false;  // a low half alone
                if (v >= 0xD800 && v <= 0xDBFF) {
                    unsigned low;
                    if (!Eat('\\') || !Eat('u') || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                }
            } else if (std::string("\"\\/bfnrt").find(static_cast<char>(e)) == std::string::npos || e == 0) {
                return false;
            }
        }
        return false;
    }
    bool Value(int depth) {
        if (depth > 64) return false;
        const unsigned char c = At(i_);
        if (c == '"') return String();
        if (c == '{') return Members(depth);
        if (c == '[') return Elements(depth);
        if (c == 't') return Word("true");
        if (c == 'f') return Word("false");
        if (c == 'n') return Word("null");
        return Number();
    }
    bool Members(int depth) {
        Eat('{');
        Space();
        if (Eat('}')) return true;
        do {
            Space();
            if (!String()) return false;
            Space();
            if (!Eat(':')) return false;
            Space();
            if (!Value(depth + 1)) return false;
            Space();
        } while (Eat(','));
        return Eat('}');
    }
    bool Elements(int depth) {
        Eat('[');
        Space();
        if (Eat(']')) return true;
        do {
            Space();
            if (!Value(depth + 1)) return false;
            Space();
        } while (Eat(','));
        return Eat(']');
    }
};

// Whether doc is one valid JSON document; *why says where it is not.
inline bool Valid(const std::string &doc, std::string *why = nullptr) { return Checker(doc).Valid(why); }

}  // namespace strict_json
