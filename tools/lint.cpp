// Warnings on lines the exit reads otherwise than they look. The exit's
// own messages say what it refuses; these say what it takes silently.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

void TagHints(const std::string &token, std::vector<std::string> *out) {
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
}

}  // namespace

std::vector<std::string> LineHints(const std::string &raw, long number) {
    std::vector<std::string> out;
    std::string line = raw;
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        out.push_back("the file starts with a byte-order mark (bytes EF BB BF), which the exit reads as part of "
                      "this line: save the file without one");
        line.erase(0, 3);
    }
    // Windows readers drop the CR of a CR LF line end; on Linux it stays
    // (harmless only in a comment).
    if (!plat::kWindows && !line.empty() && line.back() == '\r' && line[0] != '#')
        out.push_back("the line ends in a carriage return (a CR LF line end), which the exit reads as part of the "
                      "line: save the file with plain line ends");
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return out;
    if (first > 0 && line[first] == '#') {
        out.push_back("an indented '#' is no comment: only a '#' in the first column starts one, so the exit "
                      "reads this line as a tag");
        return out;
    }
    if (line[0] == '#') return out;
    std::string token = line.substr(first, line.find(' ', first) - first);
    if (!token.empty() && token.back() == '\r') token.pop_back();
    TagHints(token, &out);
    return out;
}
