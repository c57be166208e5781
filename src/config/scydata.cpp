// The SCYDATA flags and the trace level they give.
#include "config/scydata.h"

#include <cstring>

const ScyFlagEntry kScyFlags[kScyFlagCount] = {
    {ScyFlag::kQuiet, "-q", false, "quiet: no accept and close lines (refusals are always written)"},
    {ScyFlag::kNoParameterFile, "-i", false, "the parameter file is not read"},
    {ScyFlag::kNoTmpPath, "-t", false, "key files of the shared table not in /tmp (Linux)"},
    {ScyFlag::kSystemLogOnly, "-w", false, "log to the system log only"},
    {ScyFlag::kSelfSigned, "-s", false, "self-signed partner certificates allowed"},
    {ScyFlag::kBlockMqmUsers, "-n", true, "privileged user ids refused"},
    {ScyFlag::kBlankUser, "+b", true, "an empty remote user id allowed"},
};

bool HasScyFlag(const char *scyData, ScyFlag flag) {
    if (scyData == nullptr) return false;
    // The search is a plain, case-sensitive substring match, so "-quiet" sets kQuiet while "-Q"
    // does not.
    for (const ScyFlagEntry &e : kScyFlags)
        if (e.flag == flag) return std::strstr(scyData, e.text) != nullptr;
    return false;
}

// The stronger flag wins wherever it stands: -d8 is looked for last and overrides, then -d1, -d0
// and a bare -d. "-d0 -d1" gives 3, and "-d5" counts as a bare -d and gives 2. *given is set to a
// literal or to null, never to a place inside scyData.
int ScyTraceLevel(const char *scyData, const char **given) {
    const char *flag = nullptr;
    int level = 0;
    if (scyData != nullptr && std::strstr(scyData, "-d") != nullptr) {
        flag = std::strstr(scyData, "-d1") ? "-d1" : std::strstr(scyData, "-d0") ? "-d0" : "-d";
        // For a bare "-d", flag[2] is the terminator, which leads to 2.
        level = flag[2] == '1' ? 3 : flag[2] == '0' ? 1 : 2;
        if (std::strstr(scyData, "-d8") != nullptr) {
            flag = "-d8";
            level = 8;
        }
    }
    if (given != nullptr) *given = flag;
    return level;
}
