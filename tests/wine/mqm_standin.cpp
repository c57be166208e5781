// A stand-in for the queue manager's MQ library (mqm.dll), for tests under
// wine only: it is never installed. The keeper loads it from its own
// directory as it would load the real one. It records every call with its
// arguments, connects only to the queue managers a test names, and ends the
// keeper's browse-wait when a test asks. All of it goes through files in
// the stand-in's own directory:
//
//   mqm-qmgrs.txt      the queue managers that run, one name a line
//   mqm-calls.log      one line per call: process id, call, arguments, result
//   mqm-QMGR.open      reasons MQOPEN answers in turn (blank-separated), then 0
//   mqm-QMGR.end       what ends the browse-wait, polled while it waits:
//                        quiescing | stopping | broken
//                        message ID LENGTH   (a message put with MsgId ID)
//                      renamed to mqm-QMGR.ended once it ended a wait
//
// Built a second time without MQGET, to show the keeper's answer to a
// library that lacks an entry point.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mq/mqi.h"

namespace {

constexpr MQLONG kQMgrNameError = 2058;  // the queue manager is not known
constexpr MQHCONN kConnHandle = 1;
constexpr MQHOBJ kObjHandle = 101;

char gDir[MAX_PATH];
char gQMgr[49];
bool gBroken = false;

// The directory of this library, with a trailing backslash.
const char *Dir() {
    if (gDir[0] != '\0') return gDir;
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&Dir), &self);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(self, path, sizeof path - 1);
    char *slash = std::strrchr(path, '\\');
    if (slash != nullptr) slash[1] = '\0';
    std::snprintf(gDir, sizeof gDir, "%s", path);
    return gDir;
}

void FilePath(char *out, size_t size, const char *name) { std::snprintf(out, size, "%s%s", Dir(), name); }

// One line to mqm-calls.log, appended in one write.
void Record(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Record(const char *fmt, ...) {
    char line[512];
    int n = std::snprintf(line, sizeof line, "%lu ", static_cast<unsigned long>(GetCurrentProcessId()));
    va_list ap;
    va_start(ap, fmt);
    n += std::vsnprintf(line + n, sizeof line - n - 1, fmt, ap);
    va_end(ap);
    if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
    line[n++] = '\n';
    char path[MAX_PATH + 32];
    FilePath(path, sizeof path, "mqm-calls.log");
    HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(f);
}

// A whole small file into buf (terminated); false when it is missing.
bool ReadSmallFile(const char *name, char *buf, size_t size) {
    char path[MAX_PATH + 64];
    FilePath(path, sizeof path, name);
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    size_t n = std::fread(buf, 1, size - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    return true;
}

// A fixed field as text, up to its first NUL or its end.
void FieldText(char *out, size_t size, const void *field, size_t n) {
    const char *p = static_cast<const char *>(field);
    size_t len = 0;
    while (len < n && p[len] != '\0') ++len;
    std::snprintf(out, size, "%.*s", static_cast<int>(len), p);
}

// Whether name is a line of mqm-qmgrs.txt.
bool QMgrRuns(const char *name) {
    char list[4096];
    if (!ReadSmallFile("mqm-qmgrs.txt", list, sizeof list)) return false;
    for (char *line = std::strtok(list, "\r\n"); line != nullptr; line = std::strtok(nullptr, "\r\n"))
        if (std::strcmp(line, name) == 0) return true;
    return false;
}

// The next reason of mqm-QMGR.open, consumed; 0 when none is left.
MQLONG NextOpenReason() {
    char name[96], text[512];
    std::snprintf(name, sizeof name, "mqm-%s.open", gQMgr);
    if (!ReadSmallFile(name, text, sizeof text)) return MQRC_NONE;
    char *end = nullptr;
    const long reason = std::strtol(text, &end, 10);
    if (end == text) return MQRC_NONE;
    while (*end == ' ' || *end == '\r' || *end == '\n') ++end;
    char path[MAX_PATH + 96];
    FilePath(path, sizeof path, name);
    FILE *f = std::fopen(path, "wb");
    if (f != nullptr) {
        std::fputs(end, f);
        std::fclose(f);
    }
    return static_cast<MQLONG>(reason);
}

}  // namespace

extern "C" {

__declspec(dllexport) void MQCONN(char *QMgrName, MQHCONN *Hconn, MQLONG *CompCode, MQLONG *Reason) {
    char name[49];
    FieldText(name, sizeof name, QMgrName, 48);
    if (QMgrRuns(name)) {
        std::snprintf(gQMgr, sizeof gQMgr, "%s", name);
        *Hconn = kConnHandle;
        *CompCode = MQCC_OK;
        *Reason = MQRC_NONE;
    } else {
        *Hconn = -1;
        *CompCode = MQCC_FAILED;
        *Reason = kQMgrNameError;
    }
    Record("MQCONN qmgr=[%s] cc=%d reason=%d hconn=%d", name, static_cast<int>(*CompCode), static_cast<int>(*Reason),
           static_cast<int>(*Hconn));
}

__declspec(dllexport) void MQOPEN(MQHCONN Hconn, void *ObjDesc, MQLONG Options, MQHOBJ *Hobj, MQLONG *CompCode,
                                  MQLONG *Reason) {
    const MQOD *od = static_cast<const MQOD *>(ObjDesc);
    char object[49], dynamic[49];
    FieldText(object, sizeof object, od->ObjectName, sizeof od->ObjectName);
    FieldText(dynamic, sizeof dynamic, od->DynamicQName, sizeof od->DynamicQName);
    const MQLONG reason = Hconn == kConnHandle ? NextOpenReason() : 2018;  // 2018: the connection handle is wrong
    *Reason = reason;
    *CompCode = reason == MQRC_NONE ? MQCC_OK : MQCC_FAILED;
    *Hobj = reason == MQRC_NONE ? kObjHandle : -1;
    Record("MQOPEN hconn=%d version=%d type=%d object=[%s] dynamic=[%s] options=%d cc=%d reason=%d hobj=%d",
           static_cast<int>(Hconn), static_cast<int>(od->Version), static_cast<int>(od->ObjectType), object, dynamic,
           static_cast<int>(Options), static_cast<int>(*CompCode), static_cast<int>(*Reason),
           static_cast<int>(*Hobj));
}

#if !defined(TSRN_STANDIN_WITHOUT_MQGET)
__declspec(dllexport) void MQGET(MQHCONN Hconn, MQHOBJ Hobj, void *MsgDesc, void *GetMsgOpts, MQLONG BufferLength,
                                 void *Buffer, MQLONG *DataLength, MQLONG *CompCode, MQLONG *Reason) {
    MQMD *md = static_cast<MQMD *>(MsgDesc);
    const MQGMO *gmo = static_cast<const MQGMO *>(GetMsgOpts);
    char msgId[25], correl[25];
    FieldText(msgId, sizeof msgId, md->MsgId, sizeof md->MsgId);
    FieldText(correl, sizeof correl, md->CorrelId, sizeof md->CorrelId);
    Record("MQGET hconn=%d hobj=%d md.version=%d msgid=[%s] correlid=[%s] gmo.version=%d options=0x%X wait=%d "
           "match=%d buffer=%d",
           static_cast<int>(Hconn), static_cast<int>(Hobj), static_cast<int>(md->Version), msgId, correl,
           static_cast<int>(gmo->Version), static_cast<unsigned>(gmo->Options), static_cast<int>(gmo->WaitInterval),
           static_cast<int>(gmo->MatchOptions), static_cast<int>(BufferLength));
    char name[96], ended[96], text[256];
    std::snprintf(name, sizeof name, "mqm-%s.end", gQMgr);
    std::snprintf(ended, sizeof ended, "mqm-%s.ended", gQMgr);
    *DataLength = 0;
    for (;;) {
        Sleep(10);
        if (!ReadSmallFile(name, text, sizeof text)) continue;
        MQLONG cc = MQCC_FAILED, reason = MQRC_NONE;
        char word[32] = {}, id[64] = {};
        long length = 0;
        if (std::sscanf(text, "%31s %63s %ld", word, id, &length) < 1) continue;
        if (std::strcmp(word, "quiescing") == 0) {
            reason = MQRC_Q_MGR_QUIESCING;
        } else if (std::strcmp(word, "stopping") == 0) {
            reason = MQRC_Q_MGR_STOPPING;
        } else if (std::strcmp(word, "broken") == 0) {
            reason = MQRC_CONNECTION_BROKEN;
            gBroken = true;
        } else if (std::strcmp(word, "message") == 0) {
            // Only a message with the identifier asked for ends the wait.
            if (gmo->MatchOptions != MQMO_MATCH_MSG_ID || std::strcmp(id, msgId) != 0) continue;
            const long copied = length < BufferLength ? length : BufferLength;
            std::memset(Buffer, 'x', static_cast<size_t>(copied));
            *DataLength = static_cast<MQLONG>(length);
            if (length > BufferLength) {
                cc = MQCC_WARNING;
                reason = MQRC_TRUNCATED_MSG_ACCEPTED;
            } else {
                cc = MQCC_OK;
            }
        } else {
            continue;
        }
        char from[MAX_PATH + 96], to[MAX_PATH + 96];
        FilePath(from, sizeof from, name);
        FilePath(to, sizeof to, ended);
        MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
        *CompCode = cc;
        *Reason = reason;
        Record("MQGET ended cc=%d reason=%d length=%d", static_cast<int>(cc), static_cast<int>(reason),
               static_cast<int>(*DataLength));
        return;
    }
}
#endif

__declspec(dllexport) void MQCLOSE(MQHCONN Hconn, MQHOBJ *Hobj, MQLONG Options, MQLONG *CompCode, MQLONG *Reason) {
    const int hobj = static_cast<int>(*Hobj);
    *Reason = gBroken ? MQRC_CONNECTION_BROKEN : MQRC_NONE;
    *CompCode = gBroken ? MQCC_FAILED : MQCC_OK;
    if (!gBroken) *Hobj = 0;
    Record("MQCLOSE hconn=%d hobj=%d options=%d cc=%d reason=%d", static_cast<int>(Hconn), hobj,
           static_cast<int>(Options), static_cast<int>(*CompCode), static_cast<int>(*Reason));
}

__declspec(dllexport) void MQDISC(MQHCONN *Hconn, MQLONG *CompCode, MQLONG *Reason) {
    const int hconn = static_cast<int>(*Hconn);
    *Reason = gBroken ? MQRC_CONNECTION_BROKEN : MQRC_NONE;
    *CompCode = gBroken ? MQCC_FAILED : MQCC_OK;
    *Hconn = -1;
    Record("MQDISC hconn=%d cc=%d reason=%d", hconn, static_cast<int>(*CompCode), static_cast<int>(*Reason));
}
}
