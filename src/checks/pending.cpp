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

// Every setting is in force in this build; a routine that lands unfinished
// lists its settings here until it is.
const Pending kPending[] = {
    {nullptr, nullptr},
};

}  // namespace

// NotEnforcedYet: what the module does instead of enforcing setting, or
// null when the setting is in force.
const char *NotEnforcedYet(const char *setting) {
    for (const Pending &p : kPending)
        if (p.setting != nullptr && std::strcmp(p.setting, setting) == 0) return p.today;
    return nullptr;
}
