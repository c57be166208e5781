// Replay of recorded decisions: every decision of the exit's audit records
// is played again through the loaded module, with the recorded connection,
// against the configuration the simulator runs with, and each decision
// that would now come out otherwise is told. Records are read with the
// reader of tsrn-report; nothing of the exit's own logic is used.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent.h"

namespace tsrn_sim {

// The decision of one run, as the simulator learns it from the module's
// verdict and what it hands back: the outcome ("accepted", "refused", or "warned" for
// a refusal that warn-only mode let through), the MCA user ids, and what
// decided (the filter that refused and its line; the rule of a file).
struct RunDecision {
    std::string outcome;
    std::string shortMca;        // the channel definition's MCA user id after the decision
    std::string longMca;         // the long one the agent was handed at MQXR_SEC_PARMS
    bool longHanded = false;     // the run had security parameters, so it was handed one
    std::string filter, line;    // what refused, and its line
    std::string ruleFile, ruleText;
    long ruleLine = 0;           // ruleText "" when no rule of a file decided
    std::vector<std::string> texts;  // the lines the run logged
};

// The lines each life of a replay adds to the log, found cheaply: the
// folders where earlier lives' lines went are looked at first, the whole
// of the watched trees only when those hold no new line (the first life,
// a channel whose section logs elsewhere, a life that logs nothing). With
// drop, the log files the lives wrote to (and the audit records beside
// them) are removed every 64 KiB of lines, so the log never cycles under a
// replay.
class LifeLog {
public:
    LifeLog(std::vector<std::string> dirs, std::vector<std::string> trees, bool drop);
    // The lines added since the last call.
    std::vector<LogLine> Take();

private:
    void Drop(const std::vector<LogLine> &lines);
    static constexpr size_t kDropAfter = 64 * 1024;
    size_t taken_ = 0;                 // bytes of lines since the last drop
    std::vector<std::string> files_;   // their files
    std::vector<std::string> nearDirs_;
    std::unique_ptr<LogWatch> near_;
    LogWatch full_;
    bool drop_;
};

// What every replayed decision shares.
struct ReplaySetup {
    std::string qmgr;  // the queue manager the replay is for
    std::vector<std::string> logDirs, logTrees;
    // The folder the private /var/mqm was copied from, for the files shown
    // ("" when the files are the real ones).
    std::string shownRoot;
    // The log files a life wrote to are removed after it (inside the
    // private sandbox only: see LifeLog).
    bool dropLogs = false;
    // The log kept from one life to the next; null for a watch of each
    // life's own.
    LifeLog *log = nullptr;
    // For the head of the answer.
    std::string toolVersion, moduleVersion, where;
};

// DecisionOfRun: plays one life of the channel ch (MQXR_INIT, reason,
// MQXR_SEC_PARMS, MQXR_TERM) through module and gives its decision, with
// the rule that decided, as the module's verdict tells them: the one place
// where the replay learns a decision.
RunDecision DecisionOfRun(const Module &module, const ChannelOptions &ch, MQLONG reason, const ReplaySetup &setup);

// The counts of a replay.
struct ReplayCounts {
    uint64_t unchanged = 0, changed = 0, notReplayed = 0, noDecision = 0;
    std::map<std::string, uint64_t> notReplayedBy;  // by cause
    std::vector<std::string> examples;              // "file:line: cause", a handful
};

// ReplayRefusedOption: "" when every option of words has a meaning with
// --replay, else the message for the first that has none (the records
// give the channel; a replay is no single run).
std::string ReplayRefusedOption(const std::vector<std::string> &words);

class Replay {
public:
    Replay();
    ~Replay();
    Replay(const Replay &) = delete;
    Replay &operator=(const Replay &) = delete;

    // Opens every file of records, before the sandbox hides them: only
    // regular files, opened without waiting. False with a message.
    bool Open(const std::vector<std::string> &files, std::string *error);

    // Plays every decision of the opened files through module and writes
    // the answer to out (text, or one JSON document). The status: 0 when
    // no decision changed, 1 when some did, 2 when a file could not be
    // read or no recorded decision could be replayed at all.
    int Run(const Module &module, const ReplaySetup &setup, bool json, std::FILE *out);

    const ReplayCounts &counts() const { return counts_; }

private:
    std::vector<std::pair<std::string, std::FILE *>> files_;
    ReplayCounts counts_;
};

}  // namespace tsrn_sim
