// What a SCYDATA text sets, read as the exit reads it: flags are found
// anywhere in the text up to its first blank, also inside an FN= file
// name, and the patterns are what stands before the first '-'.
#include <cstring>
#include <string>
#include <vector>

#include "config/scydata.h"
#include "hints.h"

namespace {

bool Has(const std::string &text, const char *flag) { return text.find(flag) != std::string::npos; }

// Where a flag is found: inside the FN= file name, or in the flags.
std::string Where(const std::string &text, const char *flag, size_t fnFrom, size_t fnTo) {
    // Only the first occurrence counts: a flag that stands before FN= and again in the file name
    // gets no remark.
    size_t at = text.find(flag);
    if (fnFrom != std::string::npos && at >= fnFrom && at < fnTo)
        return "  (found inside the FN= file name \"" + text.substr(fnFrom, fnTo - fnFrom) + "\")";
    return "";
}

}  // namespace

// Cuts a copy of the text step by step, then searches what is left. The two cuts come first, so a
// flag behind either is not listed. *refusesAll is set by an unclosed FN= name or by patterns with
// a wrong start, and later steps still run, so one call tells everything.
std::vector<std::string> DescribeScyData(const std::string &given, bool *refusesAll) {
    std::vector<std::string> out;
    *refusesAll = false;
    std::string text = given;
    if (text.size() > 32) {
        out.push_back("note: SCYDATA holds 32 characters; the channel definition cuts the rest (\"" +
                      text.substr(32) + "\")");
        // Cut only after the note has quoted the tail: of 40 characters, the last 8 are quoted.
        text.resize(32);
    }
    const size_t blank = text.find(' ');
    if (blank != std::string::npos) {
        out.push_back("note: the exit reads SCYDATA up to its first blank; \"" + text.substr(blank) +
                      "\" is not read");
        text.resize(blank);
    }
    // npos in fnFrom means no FN= from here on; the patterns, the flags and userids= all test it.
    size_t fnFrom = std::string::npos, fnTo = std::string::npos;
    if (size_t fn = text.find("FN="); fn != std::string::npos) {
        // In "FN=;;a.ini;" fnFrom moves from 3 to 5 and fnTo is 10, giving "a.ini". Since leading
        // ';' are skipped, an accepted name has at least one character.
        fnFrom = fn + 3;
        while (fnFrom < text.size() && text[fnFrom] == ';') ++fnFrom;
        fnTo = text.find(';', fnFrom);
        if (fnTo == std::string::npos) {
            out.push_back("FN=         refused: the file name has no closing ';'");
            *refusesAll = true;
            // The name then runs to the end of the text, so that Where still has a range to test
            // flags against.
            fnTo = text.size();
        } else {
            out.push_back("FN=         parameter file " + text.substr(fnFrom, fnTo - fnFrom) +
                          " instead of Tessaryn.ini; its Patterns= lines give the patterns (none: every "
                          "connection name passes)");
        }
    }
    // "10.*;-userids=joe;" gives "10.*;". Without a '-' the whole text is taken.
    std::string patterns = text.substr(0, text.find('-'));
    if (fnFrom == std::string::npos) {
        const unsigned char first = patterns.empty() ? 0 : static_cast<unsigned char>(patterns[0]);
        if (patterns.empty())
            out.push_back("patterns    none: NONE;, no connection name is accepted unless the parameter file "
                          "gives Patterns=");
        else if (first == '*' || first == '?' || (first >= '0' && first <= '9') || patterns.rfind("NONE", 0) == 0)
            out.push_back("patterns    " + patterns);
        else {
            *refusesAll = true;
            out.push_back("patterns    refused: \"" + patterns +
                          "\" starts with neither a digit, '*', '?' nor NONE, so every connection is refused");
        }
    }
    const char *flag = nullptr;
    if (const int level = ScyTraceLevel(text.c_str(), &flag)) {
        // The padding count is unsigned, so a flag may have at most 12 characters; the same holds
        // for the table's flags below.
        out.push_back(std::string(flag) + std::string(12 - std::strlen(flag), ' ') + "trace level " +
                      std::to_string(level) + Where(text, flag, fnFrom, fnTo));
    }
    // Lines come in table order, not in the order of the text.
    for (const ScyFlagEntry &f : kScyFlags) {
        if (!Has(text, f.text)) continue;
        std::string effect = f.effect;
        if (fnFrom != std::string::npos && f.notWithNamedFile) effect += ": not applied, FN= is given";
        out.push_back(std::string(f.text) + std::string(12 - std::strlen(f.text), ' ') + effect +
                      Where(text, f.text, fnFrom, fnTo));
    }
    if (size_t u = text.find("userids="); u != std::string::npos) {
        size_t from = u + 8;
        while (from < text.size() && text[from] == ';') ++from;
        // Without a closing ';' the count is larger than the rest, and substr stops at the end of
        // the text. An empty list is mentioned only when FN= is given.
        std::string users = text.substr(from, text.find(';', from) - from);
        if (fnFrom != std::string::npos)
            out.push_back("userids=    " + users + ": not applied, FN= is given");
        else if (!users.empty())
            out.push_back("userids=    allowed user ids " + users + ", joined with the file's Userids= lists");
    }
    return out;
}
