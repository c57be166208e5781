// The settings the built module reads but does not act on yet, so that
// the check tool never shows one as if it were in force. Each entry goes
// when the routine that enforces its setting lands (the channel table of
// limit/, log cycling of log/).
#include <cstring>

#include "checks/checks.h"

namespace {

struct Pending {
    const char *setting;  // as the check tool names it
    const char *today;    // what the module does instead
};

const Pending kPending[] = {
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
