// The verdict of one call: what was decided, by what, by which rule of
// which file, and the MCA user chosen. The filters and the configuration
// readers fill it; the decision chain alone answers the agent from it and
// writes its refusal lines.
#pragma once

#include <cstddef>

// How a call ended. A refusal is the decision of a filter or of the limit;
// warned is a refusal that warn-only mode let through (the call is
// answered as accepted); a failure is a call that could not be decided
// (the configuration could not be read, the channel table not reached, a
// wrong exit id, a record no queue manager makes), which no relaxed mode
// may ever let through.
enum class VerdictOutcome : int { kNone = 0, kAccepted, kRefused, kFailed, kWarned };

enum {
    // Level-0 refusal lines a verdict carries: a refusal writes two or
    // three, and in warn-only mode the first would-be refusal's stay while
    // a later one's are held until written.
    kVerdictLines = 8,
    kVerdictLineSize = 256,   // one of them (as long as any log line's text)
    kVerdictRules = 8,        // rules a verdict can name: one per filter at most
    kRuleTextSize = 400,      // a rule's text: the longest line the readers take
    kRuleFileSize = 256,      // a rule's file path
    kRuleFilesMax = 4,        // the files one call reads rules from
    kVerdictMcaShortSize = 13,
    kVerdictMcaLongSize = 66,
};

// Where a setting of the parameter language came from: its file (1 + the
// file's index among the call's rule files; 0: from no file, as SCYDATA's
// settings) and its line there, from 1.
struct RuleSource {
    int file;
    int line;
};

// A rule that decided: the filter it served, and where it stands.
struct DecidingRule {
    const char *filter;  // a name of the module's own ("CheckCONList")
    char file[kRuleFileSize];
    long line;
    char text[kRuleTextSize];
};

struct Verdict {
    // Set while the decision chain runs: a refusal line is kept here for
    // the chain's answer instead of being written at once (LogRefusal).
    int bHeld;
    VerdictOutcome outcome;
    const char *filter;  // what decided, null while nothing has
    // The rules that decided on the way, in the order the filters ran; the
    // last one is the refusing filter's own when a rule refused.
    int ruleCount;
    DecidingRule rules[kVerdictRules];
    int mcaRule;  // the index of the rule that chose the MCA user, -1 for none
    int lastRule;  // the index of the rule a filter noted last, -1 when its rule was from no file
    int warnedRule;  // warned: the index of the first would-be refusal's rule, -1 for none
    int bMcaUser;  // an MCA user was chosen by a rule
    char mcaShort[kVerdictMcaShortSize];
    char mcaLong[kVerdictMcaLongSize];
    // A filter met what it cannot decide on: a record no queue manager
    // makes, or a rule that cannot be carried out. Its refusal is a
    // failure, which no mode lets through.
    int bFailure;
    int bLimited;  // the channel is limited: active and limit hold its numbers
    long active;
    long limit;
    // The level-0 lines that say why the call was refused, in the order
    // they are written.
    int lineCount;
    // The first lines already written: those of a would-be refusal, which
    // warn-only mode writes when it meets it. The answer writes the rest.
    int linesWritten;
    char lines[kVerdictLines][kVerdictLineSize];
};

// A verdict that has decided nothing yet.
void ClearVerdict(Verdict *v);
// Adds a refusal line (formatted, cut to kVerdictLineSize - 1); lines past
// kVerdictLines are dropped.
void VerdictLine(Verdict *v, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// NoteFailure: the refusal the filter is about to give is a failure.
inline void NoteFailure(Verdict *v) { v->bFailure = 1; }
// Sets the outcome and what decided.
void Decide(Verdict *v, VerdictOutcome outcome, const char *filter);
// Adds the rule that decided for filter; returns its index, -1 when the
// verdict holds kVerdictRules already.
int AddDecidingRule(Verdict *v, const char *filter, const char *file, long line, const char *text);
// The rule that decided the call as a whole: the refusing filter's rule
// (for warned, the first would-be refusal's), else the rule that chose the
// MCA user, else the last one; null for none.
const DecidingRule *MainRule(const Verdict *v);
// The name of an outcome as the module's verdict text gives it
// ("accepted", "refused", "failed", "warned", "none").
const char *VerdictOutcomeName(VerdictOutcome outcome);
