// Findings on lines the exit reads otherwise than they look, or takes and
// never applies. The exit's own messages say what it refuses; these say
// what it takes silently.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checks/checks.h"
#include "config/config.h"
#include "hints.h"
#include "platform/platform.h"

namespace {

struct Keyword {
    std::string text;
    bool beginsLine;
};

// The exit's keywords, in its test order.
const std::vector<Keyword> &Keywords() {
    static const std::vector<Keyword> all = [] {
        std::vector<Keyword> k;
        bool begins = false;
        for (size_t i = 0; const char *kw = ParamKeyword(i, &begins); ++i) k.push_back({kw, begins});
        return k;
    }();
    return all;
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool SameIgnoringCase(const std::string &a, size_t at, const std::string &b) {
    if (at + b.size() > a.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[at + i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A keyword found in the token: where, and which.
struct Hit {
    size_t at;
    const Keyword *kw;
};

// Every keyword the exit would find anywhere in the token, but those
// inside a longer keyword found at an earlier or the same place
// (LogFileName= inside NoLogFileName=Y), and those inside the value of a
// rule that takes the rest of the token (CON=, SSL=).
std::vector<Hit> Hits(const std::string &token) {
    std::vector<Hit> found;
    for (const Keyword &k : Keywords())
        for (size_t at = token.find(k.text); at != std::string::npos; at = token.find(k.text, at + 1))
            found.push_back({at, &k});
    std::vector<Hit> out;
    size_t restTaken = std::string::npos;
    for (const Hit &h : found) {
        bool inside = false;
        for (const Hit &o : found)
            if (&o != &h && o.at <= h.at && o.at + o.kw->text.size() >= h.at + h.kw->text.size() &&
                o.kw->text.size() > h.kw->text.size())
                inside = true;
        if (!inside) out.push_back(h);
    }
    for (const Hit &h : out)
        if ((h.kw->text == "CON=" || h.kw->text == "SSL=") && h.at < restTaken) restTaken = h.at;
    std::vector<Hit> kept;
    for (const Hit &h : out)
        if (h.at <= restTaken) kept.push_back(h);
    return kept;
}

// The value after a keyword up to its ';', as the exit reads it.
std::string ValueAfter(const std::string &token, size_t from) {
    while (from < token.size() && token[from] == ';') ++from;
    size_t end = token.find(';', from);
    return token.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// A number the exit reads with atol: digits only, above 0.
bool PlainPositive(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::strtol(s.c_str(), nullptr, 10) > 0;
}

// Characters with a meaning of their own in the pattern language.
bool HasPatternChar(const std::string &p) { return p.find_first_of("*?#$[(") != std::string::npos; }

// Whether no name can match both patterns a and b, said only where it is
// certain: a plain name the other does not match, plain starts of which
// neither begins the other, or plain ends after a last '*' of which neither
// ends the other.
bool Disjoint(const std::string &a, const std::string &b, WorkStorage *ws) {
    if (!HasPatternChar(a)) return wildcmp(b.c_str(), a.c_str(), ws) == 0;
    if (!HasPatternChar(b)) return wildcmp(a.c_str(), b.c_str(), ws) == 0;
    const std::string pa = a.substr(0, a.find_first_of("*?#$[(")), pb = b.substr(0, b.find_first_of("*?#$[("));
    if (pa.compare(0, pb.size(), pb) != 0 && pb.compare(0, pa.size(), pa) != 0) return true;
    const std::string ea = a.substr(a.rfind('*') + 1), eb = b.substr(b.rfind('*') + 1);
    if (HasPatternChar(ea) || HasPatternChar(eb)) return false;
    auto endsWith = [](const std::string &s, const std::string &e) {
        return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
    };
    return !endsWith(ea, eb) && !endsWith(eb, ea);
}

// The elements of a section's pattern list, split at ',' and ';' as the
// exit splits it.
std::vector<std::string> ListElements(const std::string &list) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= list.size()) {
        size_t at = list.find_first_of(",;", from);
        std::string e = list.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (!e.empty()) out.push_back(e);
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return out;
}

// A MAXCHL= line whose pattern no channel of its section can have: the
// exit skips it on every channel, so the limit is never applied.
void MaxChlHints(const std::string &pattern, const ChannelSection &section, WorkStorage *ws, std::vector<Hint> *out) {
    if (section.patterns.empty() || pattern.empty()) return;
    const std::vector<std::string> channels = ListElements(section.patterns);
    if (channels.empty()) return;
    for (const std::string &c : channels)
        if (!Disjoint(pattern, c, ws)) return;
    out->push_back({true, "MAXCHL= pattern [" + pattern + "] matches no channel of this section (CHANNEL=" +
                              section.patterns + "; on line " + std::to_string(section.line) +
                              "): the exit never applies this limit"});
}

void TagHints(const std::string &token, const ChannelSection &section, WorkStorage *ws, std::vector<Hint> *hints) {
    std::vector<std::string> warnings;
    std::vector<std::string> *out = &warnings;
    const std::vector<Hit> hits = Hits(token);
    // A tag spelled in another case is no tag to the exit.
    bool exactAtStart = false;
    for (const Hit &h : hits)
        if (h.at == 0) exactAtStart = true;
    if (!exactAtStart) {
        for (const Keyword &k : Keywords()) {
            if (!SameIgnoringCase(token, 0, k.text)) continue;
            out->push_back("\"" + token.substr(0, k.text.size()) + "\" is spelled \"" + k.text +
                           "\" by the exit, which compares tags case by case: it does not take this line as " +
                           k.text);
            break;
        }
    }
    for (const Hit &h : hits) {
        if (h.at == 0 || !IsWordChar(token[h.at - 1]) || h.kw->beginsLine) continue;
        size_t word = h.at;
        while (word > 0 && IsWordChar(token[word - 1])) --word;
        out->push_back("\"" + h.kw->text + "\" stands inside the word \"" + token.substr(word, h.at - word) +
                       h.kw->text + "\": the exit finds it there and takes the line as " + h.kw->text);
    }
    if (hits.size() > 1) {
        std::string names;
        for (const Hit &h : hits) names += (names.empty() ? "" : ", ") + h.kw->text;
        out->push_back("the line holds more than one tag (" + names +
                       "): the exit does not apply them all as written; give each tag a line of its own");
    }
    for (const Hit &h : hits) {
        const std::string &kw = h.kw->text;
        size_t after = h.at + kw.size();
        if (kw == "MAXCHL=" && hits.size() == 1) MaxChlHints(ValueAfter(token, after), section, ws, hints);
        if (kw == "LogSize=" && hits.size() == 1) {
            const std::string value = ValueAfter(token, after);
            const long size = std::strtol(value.c_str(), nullptr, 10);
            if (!value.empty() && size < 102400)
                out->push_back("LogSize= [" + value + "] is below 102400 bytes: the exit silently uses 204800 instead");
        }
        if (kw == "MAXCHL=") {
            size_t semi = token.find(';', after);
            while (semi != std::string::npos && semi + 1 < token.size() && token[semi + 1] == ';') ++semi;
            if (semi == std::string::npos || semi + 1 >= token.size()) continue;  // the exit says when it is missing
            const std::string number = ValueAfter(token, semi + 1);
            if (number.empty() || PlainPositive(number)) continue;
            out->push_back("MAXCHL= limit [" + number + "] is not a plain positive number: the exit reads it as " +
                           std::to_string(std::strtol(number.c_str(), nullptr, 10)));
        } else if (kw == "LogFileName=" || kw == "LogExt=") {
            const std::string value = ValueAfter(token, after);
            const bool dots = value.find("..") != std::string::npos;
            const bool slash = value.find('/') != std::string::npos ||
                               (plat::kWindows && value.find('\\') != std::string::npos);
            if (dots || slash)
                out->push_back(kw + " [" + value + "] holds a '" + (dots ? ".." : "/") +
                               "': the log file then lies outside the folder LogPath= names");
        }
    }
    for (const std::string &w : warnings) hints->push_back({false, w});
}

}  // namespace

std::vector<Hint> LineHints(const std::string &raw, long number, const ChannelSection &section, WorkStorage *ws) {
    std::vector<Hint> out;
    std::string line = raw;
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        out.push_back({false, "the file starts with a byte-order mark (bytes EF BB BF), which the exit reads as part "
                              "of this line: save the file without one"});
        line.erase(0, 3);
    }
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return out;
    if (first > 0 && line[first] == '#') {
        out.push_back({false, "an indented '#' is no comment: only a '#' in the first column starts one, so the "
                              "exit reads this line as a tag"});
        return out;
    }
    if (line[0] == '#') return out;
    std::string token = line.substr(first, line.find(' ', first) - first);
    if (!token.empty() && token.back() == '\r') token.pop_back();
    TagHints(token, section, ws, &out);
    return out;
}
