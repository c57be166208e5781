// The audit records' formatter and writer.
#include "log/audit.h"

#include <cstdlib>
#include <cstring>

#include "core/json.h"
#include "core/text.h"
#include "locks/locks.h"
#include "log/log.h"
#include "log/notice.h"
#include "platform/platform.h"

namespace {

// The most bytes of each text; the texts of the channel definition and the
// MQCXP have their fields' sizes, the names ours are short.
constexpr size_t kQMgrMax = 48, kChannelMax = 20, kNameMax = 32, kScyDataMax = 32, kConNameMax = 264,
                 kUserMax = 12, kPartnerMax = 48, kFilterMax = 64, kPathMax = kPathBufSize;

constexpr size_t kTimeMax = 40;  // "2026-12-21T22:30:00.123+01:00"
constexpr size_t kNumberMax = 24;

// The room of one field: ,"name": and the value (with its "_hex" sibling).
constexpr size_t Text(size_t nameLen, size_t valueMax) { return 2 + json::FieldBound(nameLen, valueMax); }
constexpr size_t Num(size_t nameLen) { return 4 + nameLen + kNumberMax; }

constexpr size_t LineMax() {
    return 2 + Text(4, kTimeMax) + Text(4, kAuditHostSize) + Num(3) + Num(3) + Text(4, kQMgrMax) +
           Text(7, kChannelMax) + Text(12, kNameMax) + Text(6, kNameMax) + Text(7, kScyDataMax) +
           Text(7, kConNameMax) + Text(11, kUserMax) + Text(7, kPartnerMax) + Num(3) + Text(8, kAuditLongMax) +
           Text(10, kAuditLongMax) + Text(19, kUserMax) + Text(11, kAuditLongMax) + Text(7, kNameMax) +
           Text(6, kFilterMax) + 12 + Text(4, kPathMax) + Num(4) + Text(4, kAuditLongMax) + 14 +
           Text(5, kUserMax) + Text(4, kAuditLongMax) + Num(6) + Num(5) + 2;
}
static_assert(LineMax() < 64 * 1024, "a record stays within the line a reader takes");

// The first max bytes of text.
std::string_view Cut(std::string_view text, size_t max) { return text.size() > max ? text.substr(0, max) : text; }

// Appends the characters of text at out[at] (size bytes, terminated).
size_t Put(char *out, size_t at, size_t size, const char *text) {
    while (*text && at + 1 < size) out[at++] = *text++;
    out[at] = '\0';
    return at;
}

// The time as RFC 3339 with milliseconds and the numeric offset, into out
// (kTimeMax).
void TimeText(const AuditRecord &r, char *out, size_t size) {
    const std::tm &t = r.time;
    size_t at = AppendDecimal(out, 0, size, t.tm_year + 1900L, 4, '0');
    at = AppendDecimal(out, Put(out, at, size, "-"), size, t.tm_mon + 1L, 2, '0');
    at = AppendDecimal(out, Put(out, at, size, "-"), size, t.tm_mday, 2, '0');
    at = AppendDecimal(out, Put(out, at, size, "T"), size, t.tm_hour, 2, '0');
    at = AppendDecimal(out, Put(out, at, size, ":"), size, t.tm_min, 2, '0');
    at = AppendDecimal(out, Put(out, at, size, ":"), size, t.tm_sec, 2, '0');
    at = AppendDecimal(out, Put(out, at, size, "."), size, r.millis < 0 || r.millis > 999 ? 0 : r.millis, 3, '0');
    long minutes = (r.utcOffset < 0 ? -r.utcOffset : r.utcOffset) / 60;
    at = Put(out, at, size, r.utcOffset < 0 ? "-" : "+");
    at = AppendDecimal(out, at, size, (minutes / 60) % 100, 2, '0');
    AppendDecimal(out, Put(out, at, size, ":"), size, minutes % 60, 2, '0');
}

void Field(json::Writer &w, const char *name, std::string_view value, size_t max) {
    w.Raw(",");
    w.Field(name, Cut(value, max));
}

void NumberField(json::Writer &w, const char *name, long long value) {
    w.Raw(",\"");
    w.Raw(name);
    w.Raw("\":");
    w.Number(value);
}

// AppendRecord: appends data to the file at path under the log lock of
// the log file at logPath, opened ahead of the lock as the log's lines
// are. Returns 0 or the append's error code.
int AppendRecord(const char *path, const char *logPath, const char *data, size_t n, WorkStorage *pWS) {
    plat::AheadFile file;
    (void)plat::OpenAhead(path, &file);  // a failure shows again in the append
    LockLogFile(pWS, logPath);
    int err = plat::AppendOpenedWhole(&file, path, data, n);
    FreeLogFile(pWS);
    if (const int closeErr = plat::CloseAhead(&file); closeErr != 0 && err == 0) err = closeErr;
    return err;
}

// NoteRecordNotWritten: at most once a minute a process, the level-0 line
// that a record did not go into the file at path (err), and where it went
// instead (fallbackErr 0) or that it is lost.
void NoteRecordNotWritten(const char *path, int err, const char *fallback, int fallbackErr, WorkStorage *pWS) {
    if (!NoticeDue(Notice::kAuditRecordNotWritten)) return;
    char reason[128], fallbackReason[128];
    plat::ErrorText(err, reason, sizeof reason);
    if (fallbackErr == 0) {
        LogFmt(0, pWS, "Tessaryn could not write an audit record to [%s], it went to [%s]. Reason: %s", path, fallback,
               reason);
    } else {
        plat::ErrorText(fallbackErr, fallbackReason, sizeof fallbackReason);
        LogFmt(0, pWS, "Tessaryn could not write an audit record to [%s] nor to [%s], it is lost. Reason: %s; %s",
               path, fallback, reason, fallbackReason);
    }
}

}  // namespace

const size_t kAuditLineMax = LineMax();

void StampAuditRecord(AuditRecord *r) {
    plat::LocalTimeMillis(&r->time, &r->millis, &r->utcOffset);
    plat::HostName(r->host, sizeof r->host);
    r->pid = plat::ProcessId();
    r->tid = plat::ThreadId();
}

size_t FormatAuditRecord(const AuditRecord &r, char *out, size_t cap) {
    json::Writer w(out, cap);
    char time[kTimeMax];
    TimeText(r, time, sizeof time);
    w.Raw("{");
    w.Field("time", time);
    Field(w, "host", std::string_view(r.host, FieldLen(r.host, sizeof r.host)), kAuditHostSize);
    NumberField(w, "pid", r.pid);
    NumberField(w, "tid", r.tid);
    Field(w, "qmgr", r.qmgr, kQMgrMax);
    Field(w, "channel", r.channel, kChannelMax);
    Field(w, "channel_type", r.channelType, kNameMax);
    Field(w, "reason", r.reason, kNameMax);
    Field(w, "scydata", r.scydata, kScyDataMax);
    Field(w, "conname", r.conname, kConNameMax);
    Field(w, "remote_user", r.remoteUser, kUserMax);
    if (r.hasPartner) {
        Field(w, "partner", r.partner, kPartnerMax);
        NumberField(w, "fap", r.fap);
    }
    Field(w, "ssl_peer", r.sslPeer, kAuditLongMax);
    Field(w, "ssl_issuer", r.sslIssuer, kAuditLongMax);
    Field(w, "definition_mca_user", r.definitionMcaUser, kUserMax);
    if (r.hasClientUser) Field(w, "client_user", r.clientUser, kAuditLongMax);
    Field(w, "outcome", r.outcome ? r.outcome : "", kNameMax);
    if (!r.filter.empty()) Field(w, "filter", r.filter, kFilterMax);
    if (r.hasRule) {
        w.Raw(",\"rule\":{");
        w.Field("file", Cut(r.ruleFile, kPathMax));
        NumberField(w, "line", r.ruleLine);
        Field(w, "text", r.ruleText, kAuditLongMax);
        w.Raw("}");
    }
    if (r.hasMcaUser) {
        w.Raw(",\"mca_user\":{");
        w.Field("short", Cut(r.mcaShort, kUserMax));
        Field(w, "long", r.mcaLong, kAuditLongMax);
        w.Raw("}");
    }
    if (r.limit >= 0) {
        if (r.active >= 0) NumberField(w, "active", r.active);
        NumberField(w, "limit", r.limit);
    }
    w.Raw("}\n");
    return w.full() ? 0 : w.size();
}

bool AuditFileName(char *out, const char *logPath, const WorkStorage *pWS) {
    out[0] = '\0';
    const size_t len = std::strlen(logPath), extLen = std::strlen(pWS->set.LogExt);
    if (len < extLen + 1 || logPath[len - extLen - 1] != '.' || std::strcmp(logPath + len - extLen, pWS->set.LogExt) != 0)
        return false;
    // A log whose extension is already "jsonl" would take the records itself.
    char ext[kLogExtSize];
    CopyText(ext, sizeof ext, pWS->set.LogExt);
    for (char *p = ext; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    if (std::strcmp(ext, "jsonl") == 0) return false;
    if (len - extLen + 5 >= kPathBufSize) return false;
    std::memcpy(out, logPath, len - extLen);
    std::memcpy(out + len - extLen, "jsonl", 6);
    return true;
}

// FallbackAuditFile: the records' file beside the fixed fallback file
// into out (kPathBufSize): "Tessaryn.jsonl" in its folder.
void FallbackAuditFile(char *out) {
    const size_t len = std::strlen(plat::kFallbackLog);  // ends in "log"
    CopyText(out, kPathBufSize, plat::kFallbackLog);
    out[len - 3] = '\0';
    AppendText(out, kPathBufSize, "jsonl");
}

void WriteAuditRecord(const AuditRecord &r, WorkStorage *pWS) {
    if (pWS == nullptr || pWS->log.pLogSink != nullptr) return;
    char log[kPathBufSize], path[kPathBufSize];
    GenerateLogFileName(log, pWS);
    if (!AuditFileName(path, log, pWS)) CopyText(path, sizeof path, log);
    char *line = static_cast<char *>(std::malloc(kAuditLineMax + 1));
    const size_t n = line ? FormatAuditRecord(r, line, kAuditLineMax + 1) : 0;
    int err = n == 0 ? plat::kErrBufferTooSmall : std::strcmp(path, log) == 0 ? plat::kErrInvalidData : 0;
    if (err == 0) err = AppendRecord(path, log, line, n, pWS);
    if (err != 0) {
        // Beside the fallback file, as the log's lines go there.
        char fallback[kPathBufSize];
        FallbackAuditFile(fallback);
        const int fallbackErr = n == 0 ? err : AppendRecord(fallback, plat::kFallbackLog, line, n, pWS);
        NoteRecordNotWritten(path, err, fallback, fallbackErr, pWS);
    }
    std::free(line);
}
