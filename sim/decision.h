// What the simulator tells about a decision, as the module gives it: the
// verdict of an instance's last decided call (TessarynLastVerdict), read
// from its JSON text, and the words the simulator shows for it. None of the
// exit's own logic is used.
#pragma once

#include <string>
#include <vector>

namespace tsrn_sim {

// A rule of a verdict: the filter it served, its file, line and text.
struct VerdictRule {
    std::string filter, file, text;
    long line = 0;
};

// The module's verdict of one call.
struct ModuleVerdict {
    std::string outcome;  // "accepted", "refused", "failed", "warned", "none"
    std::string filter;   // what decided ("" for an acceptance)
    bool hasRule = false;
    VerdictRule rule;  // the rule that decided the call as a whole
    std::vector<VerdictRule> rules;  // every rule that decided on the way
    bool hasMca = false;  // a rule chose the MCA user
    std::string mcaShort, mcaLong;
    bool hasMcaRule = false;
    VerdictRule mcaRule;
    long active = -1, limit = -1;  // a limited channel's numbers, -1 when not given
    std::vector<std::string> lines;  // the level-0 refusal lines, in order
};

// ParseVerdict: the module's verdict text (one JSON object of version 1)
// into *out; false when it is not one.
bool ParseVerdict(const std::string &text, ModuleVerdict *out);

// FilterShown: a filter's name with what it checks, for the decision lines
// ("CheckCONList (CON= rules)"); an unknown name as it is.
std::string FilterShown(const std::string &filter);

// ShownFile: the place shown for a file the module read: a run's private
// /var/mqm stands for the configuration folder root it was copied from
// (root "" when the files are the real ones).
std::string ShownFile(const std::string &file, const std::string &root);

}  // namespace tsrn_sim
