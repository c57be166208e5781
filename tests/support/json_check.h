// A strict check that a text is exactly one JSON document (RFC 8259):
// for the tests of the tools' --json answers, which a machine must be able
// to read whatever bytes went into them.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace json_check {

class Checker {
public:
    explicit Checker(const std::string &t) : t_(t) {}
    // Whether the whole text (blanks around it aside) is one JSON value.
    bool Document() {
        Blanks();
        if (!Value()) return false;
        Blanks();
        return i_ == t_.size();
    }

private:
    bool Value() {
        if (i_ >= t_.size() || ++depth_ > 64) return false;
        bool ok;
        const char c = t_[i_];
        if (c == '{') ok = Members('}', true);
        else if (c == '[') ok = Members(']', false);
        else if (c == '"') ok = String();
        else if (c == '-' || (c >= '0' && c <= '9')) ok = Number();
        else ok = Word("true") || Word("false") || Word("null");
        --depth_;
        return ok;
    }
    // An object's members or an array's elements up to close.
    bool Members(char close, bool named) {
        ++i_;
        Blanks();
        if (i_ < t_.size() && t_[i_] == close) return ++i_, true;
        for (;;) {
            Blanks();
            if (named) {
                if (i_ >= t_.size() || t_[i_] != '"' || !String()) return false;
                Blanks();
                if (i_ >= t_.size() || t_[i_++] != ':') return false;
                Blanks();
            }
            if (!Value()) return false;
            Blanks();
            if (i_ >= t_.size()) return false;
            const char c = t_[i_++];
            if (c == close) return true;
            if (c != ',') return false;
        }
    }
    bool String() {
        ++i_;
        while (i_ < t_.size()) {
            const unsigned char c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') return ++i_, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++i_ >= t_.size()) return false;
                const char e = t_[i_];
                if (e == 'u') {
                    for (int k = 1; k <= 4; ++k)
                        if (i_ + k >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[i_ + k]))) return false;
                    i_ += 5;
                } else if (std::string("\"\\/bfnrt").find(e) != std::string::npos) {
                    ++i_;
                } else {
                    return false;
                }
            } else if (c < 0x80) {
                ++i_;
            } else {
                // UTF-8: a lead byte and its continuation bytes.
                const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
                if (n == 0 || (n == 3 && c > 0xEF) || i_ + n > t_.size()) return false;
                for (size_t k = 1; k < n; ++k)
                    if ((static_cast<unsigned char>(t_[i_ + k]) & 0xC0) != 0x80) return false;
                i_ += n;
            }
        }
        return false;
    }
    bool Number() {
        const size_t from = i_;
        if (t_[i_] == '-') ++i_;
        size_t digits = 0;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_, ++digits;
        return digits > 0 && !(digits > 1 && t_[from + (t_[from] == '-')] == '0');
    }
    bool Word(const char *w) {
        const std::string s(w);
        if (t_.compare(i_, s.size(), s) != 0) return false;
        i_ += s.size();
        return true;
    }
    void Blanks() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r')) ++i_;
    }
    const std::string &t_;
    size_t i_ = 0;
    int depth_ = 0;
};

// Whether text is exactly one JSON document.
inline bool IsOneDocument(const std::string &text) { return Checker(text).Document(); }

}  // namespace json_check
