// The reading half of tsrn-report: audit records (one JSON object per
// line, as the exit writes them beside its log) read line by line with a
// strict JSON reader of our own, and counted into a summary whose memory
// is bounded whatever the size of the files. Links nothing of the exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace report {

// The longest record line read; a longer one is counted as malformed and
// skipped to its end without being held.
constexpr size_t kLineCap = 64 * 1024;
// The most distinct keys each table keeps (queue manager and channel,
// user, address, rule, filter, would-be refusal, hour); the counts of keys
// beyond it are added up under "other".
constexpr size_t kKeyCap = 10000;
// The most examples of malformed lines kept to be shown.
constexpr size_t kExamplesCap = 10;

// The outcomes a decision can have, in the order they are shown.
enum Outcome { kAccepted, kRefused, kWarned, kOutcomes };
const char *OutcomeName(int outcome);

// ParseTime: an RFC 3339 date-time with its offset ("2024-05-01T10:15:00Z",
// "2024-05-01T12:15:00.123+02:00") as milliseconds since 1970 UTC. False
// for anything else (a missing offset included).
bool ParseTime(std::string_view text, int64_t *ms);

// ParseBound: a --since/--until value: an RFC 3339 date-time, or a date
// (YYYY-MM-DD, a day in UTC), which stands for its first moment (endOfDay
// false) or for the first moment of the next day (endOfDay true).
bool ParseBound(std::string_view text, bool endOfDay, int64_t *ms);

// FormatTime: milliseconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ" (seconds).
std::string FormatTime(int64_t ms);

// One record as read: views into the line (strings decoded in place), an
// empty view whose data() is null for a field the record does not hold (a
// string the record holds empty has a data() of its own). A string with a
// "<name>_hex" sibling is given by its exact bytes from the hex.
struct Record {
    int64_t timeMs = 0;
    std::string_view time;  // as written
    int reason = 0;  // MQXR_ code, 0 when unknown
    std::string_view outcome;
    std::string_view qmgr, channel, conname, remoteUser, clientUser, filter, host;
    bool hasRule = false;
    std::string_view ruleFile, ruleText;
    long ruleLine = 0;
    // The rest of the connection, for a replay of the decision: the channel
    // type as written (an MQCHT_ name, or the digits of a number), the
    // channel definition's strings and the MQCXP's.
    std::string_view channelType, scydata, partner, sslPeer, sslIssuer, definitionMcaUser;
    bool hasFap = false, hasActive = false, hasLimit = false;
    long fap = 0, active = 0, limit = 0;
    // The MCA user the decision chose, where it chose one.
    bool hasMcaUser = false;
    std::string_view mcaShort, mcaLong;
};

// ReadRecord: line (without its newline; decoded in place, so it is
// changed) as one record. On failure false, with *why a short cause
// ("not JSON", "no time", ...).
bool ReadRecord(char *line, size_t size, Record *record, const char **why);

// A receiver of the lines of a file: each line without its newline
// (writable, so that ReadRecord can decode it in place) and its number
// from 1; a line over kLineCap is handed as Overlong, unread.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void Line(char *line, size_t size, uint64_t number) = 0;
    virtual void Overlong(uint64_t number) = 0;
};

// ReadLines: reads one open file to its end in blocks, handing each line
// to sink; memory stays bounded by kLineCap whatever the file holds. A
// last line without its newline is handed as any other. False when a
// read failed (*err set); what was read has been handed.
bool ReadLines(std::FILE *f, LineSink &sink, int *err);

// The counts of one key by outcome.
struct Counts {
    uint64_t n[kOutcomes] = {};
    uint64_t Total() const { return n[kAccepted] + n[kRefused] + n[kWarned]; }
};

// A table of counts by key, at most kKeyCap keys; the rest under other.
class Table {
public:
    // Adds one decision of outcome to key.
    void Add(const std::string &key, int outcome);
    const std::unordered_map<std::string, Counts> &Keys() const { return keys_; }
    const Counts &Other() const { return other_; }
    // The keys by total count, highest first (ties by key); at most top
    // of them, all when top is 0.
    std::vector<std::pair<std::string, Counts>> Sorted(size_t top) const;

private:
    std::unordered_map<std::string, Counts> keys_;
    Counts other_;
};

// Keys of several parts (queue manager and channel, a rule's file, line
// and text) hold their parts separated by this byte, which no part the
// exit writes holds.
constexpr char kSep = '\x1f';
std::vector<std::string> SplitKey(const std::string &key);

// What the report selects: a period and a channel name (a pattern with *
// and ? when it holds either).
struct Selection {
    bool hasSince = false, hasUntil = false;
    int64_t sinceMs = 0, untilMs = 0;
    std::string channel;
};

// The summary of every record read.
class Summary {
public:
    explicit Summary(const Selection &s) : sel_(s) {}

    // Reads one open file to its end (name for the examples of malformed
    // lines). False when a read failed (*err set); what was read counts.
    bool ReadFile(std::FILE *f, const std::string &name, int *err);
    // Counts one line (without its newline; changed in place).
    void Line(char *line, size_t size, const std::string &name, uint64_t number);

    uint64_t lines = 0, records = 0, malformed = 0, outside = 0;
    std::unordered_map<std::string, uint64_t> malformedBy;  // by cause, a handful
    std::vector<std::string> examples;                      // "file:line: cause"
    Counts decisions;
    uint64_t closed = 0, mcaUsers = 0, initAccepted = 0, otherRecords = 0;
    bool anyTime = false;
    int64_t firstMs = 0, lastMs = 0;
    Table byChannel, refusedUsers, refusedAddresses, rules, filters, warned, hours;

private:
    void Count(const Record &r, int outcome);
    Selection sel_;
    std::string key_;  // scratch, kept to spare allocations
};

// Glob: whether text matches pattern, where * stands for any run of
// characters and ? for one.
bool Glob(std::string_view pattern, std::string_view text);

}  // namespace report
