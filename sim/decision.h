// What the simulator tells about a decision: which filter refused, which
// CON= or SSL= rule decided and chose the MCA user, and where that rule
// stands in the configuration files. All of it is read from what the
// module logs and hands back; none of the exit's own logic is used.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tsrn_sim {

// The filter that refused a connection, found from the level-0 lines of
// the exit: the filter's name and what it checks, and the line it wrote
// itself (or, when it wrote none, the decision chain's line).
struct Refusal {
    std::string filter;
    std::string line;
};
Refusal FindRefusal(const std::vector<std::string> &texts);

// The rules that decided, found from the trace lines of a run at trace
// level 3: the text of the deciding CON= and SSL= rule ("" when none
// decided) and whether it set the MCA user.
struct DecidingRules {
    std::string con, ssl;
    bool conSetMca = false, sslSetMca = false;
};
DecidingRules FindDecidingRules(const std::vector<std::string> &texts);

// The SCYDATA of a replay that traces at level 3 (its first token with
// "-d1" after it), or false when the field has no room for it or the flag
// would change a value the token ends with (an FN= or userids= without
// its ';').
bool TracedScydata(const std::string &scydata, std::string *traced);
// Whether the SCYDATA itself already traces at level 3 or more.
bool TracesRules(const std::string &scydata);

// The lines of files (a name to show, the content) whose tag keyword is
// kind ("CON=" or "SSL=") followed by exactly text, as "name:line".
std::vector<std::string> FindRuleLines(const std::vector<std::pair<std::string, std::string>> &files,
                                       const std::string &kind, const std::string &text);

}  // namespace tsrn_sim
