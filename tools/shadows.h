// Rules that can never fire: a CON= or SSL= rule behind a rule of the same
// section that fits everything it fits, and a Userids= entry that a
// BlockUsers= entry always refuses first. The exit still reads them as
// written; these are the check tool's warnings about them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/records.h"

class RuleShadows {
public:
    // A QMGR= or CHANNEL= line starts a section: rules before it no longer
    // shadow the rules after it.
    static bool StartsSection(const char *line);
    void NewSection();
    // After a line of the file was taken: the warnings about the rules it
    // stored (those at CONList[conBefore...] and SSLList[sslBefore...]) and
    // about the user lists as they now stand. ws is the work storage the
    // line was read into.
    std::vector<std::string> AfterLine(long line, int conBefore, int sslBefore, WorkStorage *ws);

private:
    struct Rule {
        long line;
        std::string text;
    };
    std::vector<Rule> con_, ssl_;
    std::set<std::string> reportedUsers_;
};
