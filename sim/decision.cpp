// The module's verdict as the simulator reads and shows it.
#include "decision.h"

#include <cstdlib>
#include <cstring>

namespace tsrn_sim {

namespace {

// A reader of the small JSON objects the module writes: objects, arrays,
// strings, integers, true, false and null; the members the verdict has are
// taken, any other is passed over.
class Reader {
public:
    // Keeps pointers into t and copies nothing, so t must outlive the Reader and stay unmodified;
    // ParseVerdict's text parameter does.
    explicit Reader(const std::string &t) : p_(t.data()), end_(t.data() + t.size()) {}

    // Passes blanks first, so a newline after the closing brace does not count as trailing text.
    bool AtEnd() {
        Blanks();
        return p_ == end_;
    }
    // Moves past c only on a match; on a mismatch at most blanks are passed, so a caller can try
    // another token next, as Skip does.
    bool Eat(char c) {
        Blanks();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool Peek(char c) {
        Blanks();
        return p_ != end_ && *p_ == c;
    }

    // Blanks are passed only before the opening quote; inside the string every byte counts. The
    // closing quote is required, so a text cut short fails here.
    bool String(std::string *out) {
        if (!Eat('"')) return false;
        out->clear();
        while (p_ != end_ && *p_ != '"') {
            char c = *p_++;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (p_ == end_) return false;
            c = *p_++;
            switch (c) {
                case 'n': out->push_back('\n'); break;
                case 't': out->push_back('\t'); break;
                case 'r': out->push_back('\r'); break;
                case 'b': out->push_back('\b'); break;
                case 'f': out->push_back('\f'); break;
                case 'u': {
                    // The four digits must lie before end_, or the copy below would read past the
                    // text.
                    if (end_ - p_ < 4) return false;
                    const unsigned long cp = std::strtoul(std::string(p_, 4).c_str(), nullptr, 16);
                    p_ += 4;
                    Utf8(cp, out);
                    break;
                }
                // Covers the escapes that stand for themselves: quote, backslash and slash.
                default: out->push_back(c); break;
            }
        }
        return Eat('"');
    }

    bool Number(long *v) {
        Blanks();
        const char *start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        // Nothing was consumed, so there is no number here and *v stays as it was.
        if (p_ == start) return false;
        *v = std::strtol(std::string(start, p_).c_str(), nullptr, 10);
        return true;
    }

    // Any value, passed over.
    bool Skip() {
        Blanks();
        // Peek leaves the quote in place because String has to eat it itself.
        if (Peek('"')) {
            std::string s;
            return String(&s);
        }
        if (Eat('{')) {
            // The empty object is settled first, since the loop below insists on at least one
            // member; a comma before the closing brace therefore fails.
            if (Eat('}')) return true;
            do {
                std::string k;
                if (!String(&k) || !Eat(':') || !Skip()) return false;
            } while (Eat(','));
            return Eat('}');
        }
        if (Eat('[')) {
            if (Eat(']')) return true;
            do {
                if (!Skip()) return false;
            } while (Eat(','));
            return Eat(']');
        }
        for (const char *word : {"true", "false", "null"})
            if (static_cast<size_t>(end_ - p_) >= std::strlen(word) && std::strncmp(p_, word, std::strlen(word)) == 0) {
                p_ += std::strlen(word);
                return true;
            }
        // The last kind of value left: whatever is not a number either makes Skip fail, and with
        // it the whole parse.
        long v;
        return Number(&v);
    }

    // The members of an object, each handed to member(name) with the
    // reader at its value.
    template <typename F>
    bool Object(F member) {
        // member must consume exactly its value, because the next thing read is a comma or the
        // closing brace. When it returns false the reading stops at once, which is why callbacks
        // end in Skip for names they do not know.
        if (!Eat('{')) return false;
        if (Eat('}')) return true;
        do {
            std::string name;
            if (!String(&name) || !Eat(':') || !member(name)) return false;
        } while (Eat(','));
        return Eat('}');
    }

private:
    void Blanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
    }
    static void Utf8(unsigned long cp, std::string *out) {
        if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    const char *p_, *end_;
};

// Bytes from lower-case hex digits; false when they are not.
bool FromHex(const std::string &hex, std::string *out) {
    // Each byte takes two digits, so an odd length cannot be whole bytes.
    if (hex.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        char *end = nullptr;
        const std::string two = hex.substr(i, 2);
        const long v = std::strtol(two.c_str(), &end, 16);
        // strtol stops at the first character that is no hex digit: for "4g" end is one past the
        // start, not two, and the text is refused.
        if (end != two.c_str() + 2) return false;
        out->push_back(static_cast<char>(v));
    }
    return true;
}

// A string member, or the exact bytes of its "<name>_hex" sibling.
bool StringMember(Reader &r, const std::string &name, const char *field, std::string *value, bool *taken) {
    // False means a malformed value, not a different name: for another name the result is true
    // with *taken untouched and nothing read. Callers must look at *taken before trying the next
    // field or Skip.
    const std::string hex = std::string(field) + "_hex";
    if (name == field) {
        *taken = true;
        return r.String(value);
    }
    if (name == hex) {
        *taken = true;
        std::string h;
        return r.String(&h) && FromHex(h, value);
    }
    return true;
}

// Reads one rule into *rule, trying the known names in turn. Once a field is taken the later tries
// must not run, as its value is already consumed.
bool RuleObject(Reader &r, VerdictRule *rule) {
    return r.Object([&](const std::string &name) {
        bool taken = false;
        if (name == "line") return r.Number(&rule->line);
        if (!StringMember(r, name, "filter", &rule->filter, &taken)) return false;
        if (!taken && !StringMember(r, name, "file", &rule->file, &taken)) return false;
        if (!taken && !StringMember(r, name, "text", &rule->text, &taken)) return false;
        return taken || r.Skip();
    });
}

}  // namespace

// Starts from a fresh verdict, so members the text lacks keep their defaults, such as -1 for
// active and limit. On false, *out may hold what was read before the failure and should not be
// used.
bool ParseVerdict(const std::string &text, ModuleVerdict *out) {
    *out = ModuleVerdict();
    Reader r(text);
    long version = 0;
    const bool read = r.Object([&](const std::string &name) {
        bool taken = false;
        if (name == "version") return r.Number(&version);
        // The comma operator sets the flag and then returns RuleObject's result. The value must be
        // an object; a null fails the parse.
        if (name == "rule") return out->hasRule = true, RuleObject(r, &out->rule);
        if (name == "active") return r.Number(&out->active);
        if (name == "limit") return r.Number(&out->limit);
        if (name == "rules" || name == "lines") {
            if (!r.Eat('[')) return false;
            if (r.Eat(']')) return true;
            do {
                if (name == "rules") {
                    // The element is added first and filled in place, which keeps the array's
                    // order.
                    out->rules.emplace_back();
                    if (!RuleObject(r, &out->rules.back())) return false;
                } else {
                    out->lines.emplace_back();
                    if (!r.String(&out->lines.back())) return false;
                }
            } while (r.Eat(','));
            return r.Eat(']');
        }
        if (name == "mca_user") {
            out->hasMca = true;
            return r.Object([&](const std::string &m) {
                // A flag of its own for the nested object, apart from the outer taken.
                bool t = false;
                if (m == "rule") return out->hasMcaRule = true, RuleObject(r, &out->mcaRule);
                if (!StringMember(r, m, "short", &out->mcaShort, &t)) return false;
                if (!t && !StringMember(r, m, "long", &out->mcaLong, &t)) return false;
                return t || r.Skip();
            });
        }
        if (!StringMember(r, name, "outcome", &out->outcome, &taken)) return false;
        if (!taken && !StringMember(r, name, "filter", &out->filter, &taken)) return false;
        return taken || r.Skip();
    });
    // version stays 0 when the member is absent, so a text without it is refused, as is one with
    // anything after the object or without an outcome.
    return read && r.AtEnd() && version == 1 && !out->outcome.empty();
}

std::string FilterShown(const std::string &filter) {
    struct Name {
        const char *filter, *shown;
    };
    static const Name kNames[] = {
        {"CheckConnectionPattern", "CheckConnectionPattern (connection-name patterns)"},
        {"CheckBlockedUserId", "CheckBlockedUserId (BlockUsers=)"},
        {"CheckUserId", "CheckUserId (Userids=)"},
        {"CheckPartnerName", "CheckPartnerName (PartnerName=)"},
        {"CheckFAP", "CheckFAP (FAP=)"},
        {"CheckCONList", "CheckCONList (CON= rules)"},
        {"CheckSSLList", "CheckSSLList (SSL= rules)"},
        {"CheckBlankUser", "CheckBlankUser (blank user id)"},
        {"CheckInvalidUsers", "CheckInvalidUsers (privileged user id)"},
        {"CheckRunningChannels", "CheckRunningChannels (MAXCHL= limit of running instances)"},
        {"SCYDATA", "the SCYDATA of the channel definition"},
        {"config", "the configuration (parameter file)"},
    };
    // Names are matched whole and with case; the first match wins.
    for (const Name &n : kNames)
        if (filter == n.filter) return n.shown;
    // An empty filter reaches here when Explain has no verdict to quote.
    return filter.empty() ? std::string("the exit (see its lines above)") : filter;
}

std::string ShownFile(const std::string &file, const std::string &root) {
    const std::string mqm = "/var/mqm";
    // Compares nine characters, slash included, so "/var/mqm2/x" and "/var/mqm" itself come back
    // unchanged.
    if (root.empty() || file.compare(0, mqm.size() + 1, mqm + "/") != 0) return file;
    // Cuts the eight characters of "/var/mqm" and keeps the slash: with root "/cfg",
    // "/var/mqm/exits/a.ini" becomes "/cfg/exits/a.ini".
    return root + file.substr(mqm.size());
}

}  // namespace tsrn_sim
