// The settings the built module reads but does not act on yet, so that
// the check tool never shows one as if it were in force. Each entry goes
// when the routine that enforces its setting lands (the stubs of
// filters.cpp, the channel table of limit/, log cycling of log/).
#include <cstring>

#include "checks/checks.h"

namespace {

struct Pending {
    const char *setting;  // as the check tool names it
    const char *today;    // what the module does instead
};

const Pending kPending[] = {
    {"Patterns", "connection names are not matched yet: every connection name passes"},
    {"Userids", "the allowed-user list is not checked yet"},
    {"BlockUsers", "the blocked-user list is not checked yet"},
    {"PartnerName", "partner names are not checked yet"},
    {"FAP", "the FAP level is not checked yet"},
    {"BlockMqmUsers", "privileged user ids are not refused yet"},
    {"AllowBlankUserID", "blank user ids are not refused yet"},
    {"MAXCHL", "the channel table is not built yet: an instance of a channel with a limit is refused"},
    {"LogCycle", "the log is not cycled yet: it grows without LogSize= or LogCount= taking effect"},
};

}  // namespace

// NotEnforcedYet: what the module does instead of enforcing setting, or
// null when the setting is in force.
const char *NotEnforcedYet(const char *setting) {
    for (const Pending &p : kPending)
        if (std::strcmp(p.setting, setting) == 0) return p.today;
    return nullptr;
}
