// The verdict of one call, as the filters and readers fill it.
#include "core/verdict.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/text.h"

void ClearVerdict(Verdict *v) {
    std::memset(v, 0, sizeof *v);
    // Index 0 is a real rule, so "none" has to be -1 rather than the zero memset leaves.
    v->mcaRule = -1;
    v->lastRule = -1;
    v->warnedRule = -1;
}

void VerdictLine(Verdict *v, const char *fmt, ...) {
    // Once the lines are used up, later ones are dropped and the earliest stay.
    if (v->lineCount >= kVerdictLines) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(v->lines[v->lineCount], sizeof v->lines[0], fmt, ap);
    va_end(ap);
    ++v->lineCount;
}

void Decide(Verdict *v, VerdictOutcome outcome, const char *filter) {
    v->outcome = outcome;
    // Only the pointer is kept, so the filter name must outlive the verdict.
    v->filter = filter;
}

// Returns the index of the new rule, or -1 when the table is full. File and text are copied, cut
// to their fields, but filter is kept as a pointer.
int AddDecidingRule(Verdict *v, const char *filter, const char *file, long line, const char *text) {
    if (v->ruleCount < 0 || v->ruleCount >= kVerdictRules) return -1;
    DecidingRule &r = v->rules[v->ruleCount];
    r.filter = filter;
    CopyText(r.file, sizeof r.file, file != nullptr ? file : "");
    r.line = line;
    CopyText(r.text, sizeof r.text, text != nullptr ? text : "");
    return v->ruleCount++;
}

// Picks the one rule that explains the outcome, or null when none does. The index checks keep a
// stale or unset index from reaching outside the recorded rules.
const DecidingRule *MainRule(const Verdict *v) {
    if (v->ruleCount <= 0 || v->ruleCount > kVerdictRules) return nullptr;
    const DecidingRule &last = v->rules[v->ruleCount - 1];
    if (v->outcome == VerdictOutcome::kWarned)
        return v->warnedRule >= 0 && v->warnedRule < v->ruleCount ? &v->rules[v->warnedRule] : nullptr;
    // A refusal is put down to the last rule only if the same filter recorded it; a rule left by
    // an earlier, different filter gives null.
    if (v->outcome == VerdictOutcome::kRefused || v->outcome == VerdictOutcome::kFailed)
        return v->filter != nullptr && last.filter != nullptr && std::strcmp(v->filter, last.filter) == 0 ? &last
                                                                                                          : nullptr;
    // For the other outcomes, the rule mcaRule points to goes before the last one recorded.
    if (v->mcaRule >= 0 && v->mcaRule < v->ruleCount) return &v->rules[v->mcaRule];
    return &last;
}

const char *VerdictOutcomeName(VerdictOutcome outcome) {
    switch (outcome) {
        case VerdictOutcome::kAccepted: return "accepted";
        case VerdictOutcome::kRefused: return "refused";
        case VerdictOutcome::kFailed: return "failed";
        case VerdictOutcome::kWarned: return "warned";
        case VerdictOutcome::kNone: break;
    }
    return "none";
}
