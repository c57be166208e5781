// The flags of a channel's SCYDATA, as the exit reads them: each is found
// anywhere in the text (up to its first blank), even inside an FN= file
// name. One table for the exit and for the check tool's account of them.
#pragma once

enum class ScyFlag : int {
    kQuiet,             // -q
    kNoParameterFile,   // -i
    kNoTmpPath,         // -t (Linux)
    kSystemLogOnly,     // -w
    kSelfSigned,        // -s
    kBlockMqmUsers,     // -n, not with FN=
    kBlankUser,         // +b, not with FN=
};

struct ScyFlagEntry {
    ScyFlag flag;
    const char *text;
    bool notWithNamedFile;  // a file named by FN= takes its place
    const char *effect;     // what it does, for the check tool
};

// The flags, in the order the check tool lists them; kScyFlagCount of them.
constexpr int kScyFlagCount = 7;
extern const ScyFlagEntry kScyFlags[kScyFlagCount];

// Whether scyData holds flag.
bool HasScyFlag(const char *scyData, ScyFlag flag);

// The trace level the -d flags of scyData give (-d 2, -d0 1, -d1 3, -d8 8,
// the higher of several by that order), 0 without one; *given, when asked
// for, the flag that gave it.
int ScyTraceLevel(const char *scyData, const char **given);
