// TessarynS, the keeper of a queue manager's channel table (Windows). A
// named file mapping lives only while some process holds it; each agent
// process holds the table only while it lives, so this small program,
// started detached by the exit, holds it for as long as the queue manager
// runs:
// it opens the mapping and the start semaphore (each used only when its
// owner is this account, its default owner, the administrators or "mqm",
// as the exit demands), connects to the queue
// manager, opens its queue, and only then signals the exit through the
// semaphore: a keeper that cannot connect never lets the exit count a
// start it would not hold. Then it blocks in one browse-wait until the
// queue manager quiesces, stops, breaks the connection or a control
// message arrives. It never reads or writes the table itself.
//
// The queue manager's MQ library is loaded at run time by name, so the
// program builds and ships without it and says plainly when it is missing.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mq/mqi.h"
#include "limit/table.h"
#include "platform/platform.h"
#include "platform/win32.h"

namespace {

constexpr const char *kQueueName = "SYSTEM.DEFAULT.LOCAL.QUEUE";
constexpr const char *kControlMsgId = "TessarynS-Control";
constexpr const char *kVersion = "2.73";
constexpr const char *kMqLibrary = "mqm.dll";
constexpr long kSemaphoreMax = 65536;
constexpr int kOpenRetries = 5;           // opens tried again while the queue is in use
constexpr unsigned long kOpenPauseMs = 200;
constexpr MQLONG kGetBufferSize = 40;

// How the program ends.
enum EndCode { kEndNormal = 0, kEndFailed = 8, kEndNoSemaphore = -1 };

// The five MQI calls, found in the library by name.
struct MqCalls {
    MQCONN_FN *conn = nullptr;
    MQOPEN_FN *open = nullptr;
    MQGET_FN *get = nullptr;
    MQCLOSE_FN *close = nullptr;
    MQDISC_FN *disc = nullptr;
};

struct Keeper {
    MQHCONN hConn = 0;
    MQHOBJ hObj = 0;  // 0 while no queue is open
    char QName[49] = {};
    char QMgrName[49] = {};
    char MsgBuf[256] = {};  // the last byte always stays 0
    MqCalls mq;
};

// Report: one message to the event log (source "WMQ Tessaryn", through the
// same routine the exit uses) and then to standard output with a line break.
void Report(Keeper *k, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Report(Keeper *k, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(k->MsgBuf, sizeof k->MsgBuf - 1, fmt, ap);
    va_end(ap);
    k->MsgBuf[sizeof k->MsgBuf - 1] = '\0';
    plat::SystemLog(k->MsgBuf, 0, 0);
    std::fputs(k->MsgBuf, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Print: standard output only.
void Print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Print(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

// OwnerIsOurs: whether the object behind handle is owned by this account,
// its default owner, the administrators or "mqm", as the exit demands of
// the named objects it finds made; the reason into why (size bytes) when
// not. Whoever made the table could write its counts, and whoever made the
// semaphore could take or give the signal the exit waits for.
bool OwnerIsOurs(void *handle, char *why, size_t size) {
    plat::TrustedOwners trusted;
    plat::ReadTrustedOwners("mqm", &trusted);
    unsigned char owner[plat::kMaxSidSize];
    size_t length = 0;
    int err = 0;
    switch (plat::CheckOwner(handle, trusted, owner, sizeof owner, &length, &err)) {
        case plat::OwnerCheck::kTrusted: return true;
        case plat::OwnerCheck::kUnread: std::snprintf(why, size, "its owner could not be read (error %d)", err); break;
        case plat::OwnerCheck::kNoOwner:
            std::snprintf(why, size, "%s", "it has no owner, so it was not made by this account, the administrators or mqm");
            break;
        case plat::OwnerCheck::kForeign:
            std::snprintf(why, size, "%s", "owned by another account, not by this account, the administrators or mqm");
            break;
    }
    return false;
}

// LoadMqCalls: loads the MQ library and finds its five calls. Returns
// false after a reported line naming what is missing.
bool LoadMqCalls(Keeper *k) {
    int err = 0;
    void *lib = plat::LoadNamedLibrary(kMqLibrary, &err);
    if (lib == nullptr) {
        Report(k, "Could not load the MQ library [%s] (%d).", kMqLibrary, err);
        return false;
    }
    struct Entry {
        const char *name;
        void **slot;
    };
    void *found[5] = {};
    const Entry entries[] = {{"MQCONN", &found[0]}, {"MQOPEN", &found[1]}, {"MQGET", &found[2]},
                             {"MQCLOSE", &found[3]}, {"MQDISC", &found[4]}};
    for (const Entry &e : entries) {
        *e.slot = plat::LibraryEntry(lib, e.name, &err);
        if (*e.slot == nullptr) {
            Report(k, "Could not find the entry point [%s] in the MQ library [%s] (%d).", e.name, kMqLibrary, err);
            return false;
        }
    }
    k->mq.conn = reinterpret_cast<MQCONN_FN *>(found[0]);
    k->mq.open = reinterpret_cast<MQOPEN_FN *>(found[1]);
    k->mq.get = reinterpret_cast<MQGET_FN *>(found[2]);
    k->mq.close = reinterpret_cast<MQCLOSE_FN *>(found[3]);
    k->mq.disc = reinterpret_cast<MQDISC_FN *>(found[4]);
    return true;
}

// A text into a fixed MQ field: copied, the rest filled with fill.
void SetField(char *field, size_t size, const char *text, char fill) {
    std::memset(field, fill, size);
    const size_t n = std::strlen(text);
    std::memcpy(field, text, n < size ? n : size);
}

// The default version 1 object descriptor for the queue browsed.
MQOD QueueDescriptor(const Keeper *k) {
    MQOD od;
    std::memset(&od, 0, sizeof od);
    std::memcpy(od.StrucId, "OD  ", 4);
    od.Version = 1;
    od.ObjectType = MQOT_Q;
    SetField(od.ObjectName, sizeof od.ObjectName, k->QName, '\0');
    SetField(od.DynamicQName, sizeof od.DynamicQName, "AMQ.*", '\0');
    return od;
}

// The default version 1 message descriptor asking for the control message.
MQMD ControlMessageDescriptor() {
    MQMD md;
    std::memset(&md, 0, sizeof md);
    std::memcpy(md.StrucId, "MD  ", 4);
    md.Version = 1;
    md.MsgType = MQMT_DATAGRAM;
    md.Expiry = MQEI_UNLIMITED;
    md.Encoding = MQENC_NATIVE;
    md.CodedCharSetId = MQCCSI_Q_MGR;
    std::memset(md.Format, ' ', sizeof md.Format);
    md.Priority = MQPRI_PRIORITY_AS_Q_DEF;
    md.Persistence = MQPER_PERSISTENCE_AS_Q_DEF;
    SetField(reinterpret_cast<char *>(md.MsgId), sizeof md.MsgId, kControlMsgId, '\0');
    return md;
}

// The get options: a browse of the first control message, waiting without
// limit, ended when the queue manager quiesces. The record says version 1;
// MatchOptions, a version 2 field, is set all the same.
MQGMO BrowseWaitOptions() {
    MQGMO gmo;
    std::memset(&gmo, 0, sizeof gmo);
    std::memcpy(gmo.StrucId, "GMO ", 4);
    gmo.Version = 1;
    gmo.Options = MQGMO_WAIT | MQGMO_BROWSE_FIRST | MQGMO_ACCEPT_TRUNCATED_MSG | MQGMO_FAIL_IF_QUIESCING;
    gmo.WaitInterval = MQWI_UNLIMITED;
    gmo.MatchOptions = MQMO_MATCH_MSG_ID;
    gmo.GroupStatus = ' ';
    gmo.SegmentStatus = ' ';
    gmo.Segmentation = ' ';
    gmo.Reserved1 = ' ';
    return gmo;
}

// openStatusQ: opens the queue for browsing; tried again while another
// process holds it exclusively. Returns 0 or the reason.
MQLONG openStatusQ(Keeper *k) {
    const MQLONG options = MQOO_BROWSE | MQOO_FAIL_IF_QUIESCING;
    Report(k, "In openStatusQ");
    Report(k, "Before MQOPEN status Q [%s] oo[%ld]", k->QName, static_cast<long>(options));
    MQOD od = QueueDescriptor(k);
    MQLONG cc = MQCC_OK, reason = MQRC_NONE;
    int retries = kOpenRetries;
    for (;;) {
        k->mq.open(k->hConn, &od, options, &k->hObj, &cc, &reason);
        Report(k, "MQOPEN status Q ended with reason code %d on %s hConn=%ld", static_cast<int>(reason), k->QName,
               static_cast<long>(k->hConn));
        if (reason != MQRC_OBJECT_IN_USE || retries-- <= 0) break;
        plat::SleepMs(kOpenPauseMs);
    }
    if (reason != MQRC_NONE) {
        k->hObj = 0;
        Report(k, "MQOPEN status Q ended with reason code %d on %s hConn=%ld", static_cast<int>(reason), k->QName,
               static_cast<long>(k->hConn));
    }
    Report(k, "In leave openStatusQ");
    return reason;
}

// WaitUntilQmgrStop: one browse-wait for the control message. It returns
// only when such a message is browsed or the queue manager quiesces, stops
// or breaks the connection; whatever ends it ends the program.
void WaitUntilQmgrStop(Keeper *k) {
    Report(k, "In WaitUntilQmgrStop()");
    MQLONG rc = MQRC_NONE;
    if (k->hObj == 0) rc = openStatusQ(k);
    Report(k, "lRc was %ld", static_cast<long>(rc));
    if (k->hObj != 0) {
        MQMD md = ControlMessageDescriptor();
        MQGMO gmo = BrowseWaitOptions();
        char buffer[kGetBufferSize];
        MQLONG dataLength = 0, cc = MQCC_OK, reason = MQRC_NONE;
        k->mq.get(k->hConn, k->hObj, &md, &gmo, kGetBufferSize, buffer, &dataLength, &cc, &reason);
        if (reason != MQRC_NONE && reason != MQRC_NO_MSG_AVAILABLE)
            Report(k, "Error on MQGET (browse wait for InUse processing) for queue %s. Reason=%ld", k->QName,
                   static_cast<long>(reason));
    }
    Report(k, "Left WaitUntilQmgrStop()");
}

// CloseStatusQ: closes the browsed queue when it is open.
void CloseStatusQ(Keeper *k) {
    Report(k, "Close Status queue");
    if (k->hObj != 0) {
        MQLONG cc = MQCC_OK, reason = MQRC_NONE;
        k->mq.close(k->hConn, &k->hObj, MQCO_NONE, &cc, &reason);
        k->hObj = 0;
        if (reason != MQRC_NONE)
            Report(k, "Error closing status queue %s. Reason=%ld", k->QName, static_cast<long>(reason));
    }
    Report(k, "Close status Q done....");
}

// Disconnect: ends the connection to the queue manager.
void Disconnect(Keeper *k) {
    Report(k, "Dis connect to Qmgr %s.", k->QMgrName);
    MQLONG cc = MQCC_OK, reason = MQRC_NONE;
    k->mq.disc(&k->hConn, &cc, &reason);
    if (reason != MQRC_NONE) Report(k, "Error disconnecting from %s. Reason=%ld", k->QMgrName, static_cast<long>(reason));
}

// The credit lines and the version, printed and reported at the start.
void Banner(Keeper *k, int argc, char **argv) {
    Print("\nTessarynSS invoked with: number of parmeters supplied: %ld\n", static_cast<long>(argc - 1));
    if (argc == 2) Print("Queue manager to connect to: [%s]\n", argv[1]);
    Print("Part of Tessaryn channel security solution\n");
    Print("Keeper of the channel table of one queue manager [ %s Build: %s ]\n", kVersion, __DATE__);
    Print("Written by the Tessaryn developers [ %s Build: %s ]\n", kVersion, __DATE__);
    Report(k, "Tessaryn SHM Server ver. [ %s Build: %s ]\n", kVersion, __DATE__);
}

// Run: the whole life of the keeper; returns its exit code.
int Run(Keeper *k, int argc, char **argv) {
    Banner(k, argc, argv);
    // Every object name and the connection need the queue manager's name.
    if (argc != 2 || argv[1][0] == '\0') {
        Print("Usage: TessarynS.exe QueueManagerName\n");
        return kEndFailed;
    }
    if (std::strlen(argv[1]) >= sizeof k->QMgrName) {
        Report(k, "Queue manager name [%s] is longer than %d characters.", argv[1],
               static_cast<int>(sizeof k->QMgrName) - 1);
        return kEndFailed;
    }
    std::snprintf(k->QMgrName, sizeof k->QMgrName, "%s", argv[1]);
    std::snprintf(k->QName, sizeof k->QName, "%s", kQueueName);
    // Before the signal: a keeper that could never connect must not let the
    // exit count a start that holds nothing.
    if (!LoadMqCalls(k)) return kEndFailed;

    char name[128];
    ShrMemName(name, sizeof name, k->QMgrName);
    int err = 0;
    void *mapping = plat::OpenNamedMapping(name, true, &err);
    if (mapping == nullptr) {
        Report(k, "Could not create file mapping object (%d).", err);
        return kEndFailed;
    }
    char why[160];
    if (!OwnerIsOurs(mapping, why, sizeof why)) {
        Report(k, "Channel table [%s] not used: %s.", name, why);
        plat::CloseNamedHandle(mapping);
        return kEndFailed;
    }
    void *view = plat::MapNamedView(mapping, kMappingSize, true, &err);
    if (view == nullptr) {
        Report(k, "Could not map view of file (%d).", err);
        Print("Could not map view of file (%d).\n", err);
        plat::CloseNamedHandle(mapping);
        return kEndFailed;
    }
    char semName[128];
    StartSemaphoreName(semName, sizeof semName, k->QMgrName);
    Report(k, "Semaphore key is [%s].\n", semName);
    char text[160];
    // Opens the exit's semaphore; creates one only when no exit waits.
    bool existed = false;
    void *semaphore = plat::CreateNamedSemaphore(semName, 1, kSemaphoreMax, nullptr, true, &err, &existed);
    if (semaphore == nullptr) {
        Report(k, "CreateSemaphore failed (%d) %s\n", err, plat::format_error(err, text, sizeof text));
        return kEndNoSemaphore;
    }
    // One this keeper made now is its own; one found made must be trusted.
    if (existed && !OwnerIsOurs(semaphore, why, sizeof why)) {
        Report(k, "Semaphore [%s] not used: %s.", semName, why);
        plat::CloseNamedHandle(semaphore);
        return kEndNoSemaphore;
    }
    Report(k, "Semaphore created. (0x%p)", semaphore);

    Report(k, "Connect to default Qmgr %s.", k->QMgrName);
    char qmgr[48];
    SetField(qmgr, sizeof qmgr, k->QMgrName, '\0');
    MQLONG cc = MQCC_OK, reason = MQRC_NONE;
    k->mq.conn(qmgr, &k->hConn, &cc, &reason);
    Report(k, "Debug connecting to %s. Reason=%ld hConn=%ld", k->QMgrName, static_cast<long>(reason),
           static_cast<long>(k->hConn));
    if (reason != MQRC_NONE && reason != MQRC_ALREADY_CONNECTED) {
        Report(k, "Error connecting to %s. Reason=%ld", k->QMgrName, static_cast<long>(reason));
        Report(k, "MQ Connect was not successfull, program terminated.");
        plat::CloseNamedHandle(semaphore);
        return kEndFailed;
    }
    const MQLONG openReason = openStatusQ(k);
    if (openReason != MQRC_NONE) {
        Print("MQ open on %s was not successfull rc %ld,\nprogram terminated.\n", k->QName,
              static_cast<long>(openReason));
        plat::CloseNamedHandle(semaphore);
        return kEndFailed;
    }
    // Connected and in place: this is the signal the exit waits for.
    err = plat::ReleaseNamedSemaphore(semaphore, 1);
    if (err != 0) {
        Report(k, "ReleaseSemaphore failed (%d) %s\n", err, plat::format_error(err, text, sizeof text));
        return kEndNoSemaphore;
    }
    Report(k, "Queue %s opened hobj %ld .\n", k->QName, static_cast<long>(k->hObj));
    plat::CloseNamedHandle(semaphore);
    Report(k, "Semaphore closed.");

    WaitUntilQmgrStop(k);
    CloseStatusQ(k);
    Disconnect(k);
    plat::UnmapNamedView(view);
    plat::CloseNamedHandle(mapping);
    return kEndNormal;
}

}  // namespace

int main(int argc, char **argv) {
    static Keeper keeper;
    return Run(&keeper, argc, argv);
}
