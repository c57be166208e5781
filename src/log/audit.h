// Audit records: with AuditRecords=Y every decision and every close is
// also written as one JSON object a line into the file beside the log
// file of the same name with the extension "jsonl" (Tessaryn001.log and
// Tessaryn001.jsonl), appended under the log lock by the log's own rules
// and cycled with the log.
#pragma once

#include <cstddef>
#include <ctime>
#include <string_view>

#include "core/records.h"

// The most bytes of a value a record carries: the texts of a connection
// are longer than this only when something is wrong with them, and a
// record must stay within the line a reader takes (64 KiB).
constexpr size_t kAuditLongMax = 1024;
constexpr size_t kAuditHostSize = 256;

// One record, filled by the caller; every text is a view into the
// caller's storage, which lives until the record is written. A text left
// empty where the record says "left out" is not written; the texts of the
// channel definition are always written ("" when blank).
struct AuditRecord {
    std::tm time;          // local time of the decision
    int millis;            // its milliseconds
    long utcOffset;        // seconds east of UTC
    char host[kAuditHostSize];
    long pid;
    long tid;
    std::string_view qmgr, channel, channelType, reason, scydata, conname, remoteUser;
    bool hasPartner;       // the MQCXP carries PartnerName and FAPLevel
    std::string_view partner;
    long fap;
    std::string_view sslPeer, sslIssuer, definitionMcaUser;
    bool hasClientUser;    // security parameters with a user id came with the call
    std::string_view clientUser;
    const char *outcome;   // "accepted", "refused", "warned" or "closed"
    std::string_view filter;  // empty: left out
    bool hasRule;
    std::string_view ruleFile;
    long ruleLine;
    std::string_view ruleText;
    bool hasMcaUser;       // an MCA user was chosen
    std::string_view mcaShort, mcaLong;
    long active;           // -1: left out
    long limit;            // -1: left out (the channel is not limited)
};

// The longest line FormatAuditRecord writes, its newline included.
extern const size_t kAuditLineMax;

// StampAuditRecord: the time, host, process and thread of now into r.
void StampAuditRecord(AuditRecord *r);

// FormatAuditRecord: r as one JSON object and its newline into out (cap
// bytes, terminated). Every text is cut at its field's most and written
// valid whatever its bytes. Returns the line's length, or 0 when it does
// not fit (never with cap >= kAuditLineMax + 1), and then nothing is to
// be written.
size_t FormatAuditRecord(const AuditRecord &r, char *out, size_t cap);

// AuditFileName: the records' file beside the log file at logPath into
// out (kPathBufSize): the same name with the extension "jsonl". False
// (out empty) when there is none: the log's own extension is "jsonl", or
// the name does not end in the log's extension.
bool AuditFileName(char *out, const char *logPath, const WorkStorage *pWS);

// WriteAuditRecord: appends r to the records' file beside the active log
// file, under the log lock, by the log's rules (no link followed, no pipe
// opened, only a regular file of this user with one name). A record that
// file does not take goes beside the fallback file instead; one neither
// takes is lost. Either is said at level 0, at most once a minute a
// process. Writes nothing for a work storage with a log sink.
void WriteAuditRecord(const AuditRecord &r, WorkStorage *pWS);
