// Our own declarations of the few MQI records, constants and calls the
// keeper uses, written from the published layout facts and checked at
// compile time below. The queue manager's library itself is loaded at run
// time by name; no header or library of it is used to build.
#pragma once

#include <cstddef>

#include "mq/mqexit.h"

typedef MQLONG MQHCONN;
typedef MQLONG MQHOBJ;

// ---- constants ---------------------------------------------------------
enum : MQLONG {
    MQCC_OK = 0,
    MQCC_WARNING = 1,
    MQCC_FAILED = 2,

    MQOT_Q = 1,

    // The defaults of a version 1 message descriptor that a browse leaves
    // as they are.
    MQMT_DATAGRAM = 8,
    MQEI_UNLIMITED = -1,
    MQENC_NATIVE = 546,
    MQCCSI_Q_MGR = 0,
    MQPRI_PRIORITY_AS_Q_DEF = -1,
    MQPER_PERSISTENCE_AS_Q_DEF = 2,

    MQOO_BROWSE = 8,
    MQOO_FAIL_IF_QUIESCING = 8192,

    MQGMO_WAIT = 1,
    MQGMO_BROWSE_FIRST = 16,
    MQGMO_ACCEPT_TRUNCATED_MSG = 64,
    MQGMO_FAIL_IF_QUIESCING = 8192,

    MQWI_UNLIMITED = -1,
    MQMO_MATCH_MSG_ID = 1,
    MQCO_NONE = 0,

    MQRC_NONE = 0,
    MQRC_ALREADY_CONNECTED = 2002,
    MQRC_CONNECTION_BROKEN = 2009,
    MQRC_NO_MSG_AVAILABLE = 2033,
    MQRC_OBJECT_IN_USE = 2042,
    MQRC_TRUNCATED_MSG_ACCEPTED = 2079,
    MQRC_Q_MGR_QUIESCING = 2161,
    MQRC_Q_MGR_STOPPING = 2162,
};

// ---- MQOD: object descriptor, version 1 ------------------------------------
struct MQOD {
    MQCHAR StrucId[4];
    MQLONG Version;
    MQLONG ObjectType;
    MQCHAR ObjectName[48];
    MQCHAR ObjectQMgrName[48];
    MQCHAR DynamicQName[48];
    MQCHAR AlternateUserId[12];
};

// ---- MQMD: message descriptor, version 1 ----------------------------------
struct MQMD {
    MQCHAR StrucId[4];
    MQLONG Version;
    MQLONG Report;
    MQLONG MsgType;
    MQLONG Expiry;
    MQLONG Feedback;
    MQLONG Encoding;
    MQLONG CodedCharSetId;
    MQCHAR Format[8];
    MQLONG Priority;
    MQLONG Persistence;
    MQBYTE MsgId[24];
    MQBYTE CorrelId[24];
    MQLONG BackoutCount;
    MQCHAR ReplyToQ[48];
    MQCHAR ReplyToQMgr[48];
    MQCHAR UserIdentifier[12];
    MQBYTE AccountingToken[32];
    MQCHAR ApplIdentityData[32];
    MQLONG PutApplType;
    MQCHAR PutApplName[28];
    MQCHAR PutDate[8];
    MQCHAR PutTime[8];
    MQCHAR ApplOriginData[4];
};

// ---- MQGMO: get-message options, version 2 layout --------------------------
// Version 1 ends at MatchOptions; the keeper passes version 1 with the
// version 2 field MatchOptions set, so the record is declared whole.
struct MQGMO {
    MQCHAR StrucId[4];
    MQLONG Version;
    MQLONG Options;
    MQLONG WaitInterval;
    MQLONG Signal1;
    MQLONG Signal2;
    MQCHAR ResolvedQName[48];
    MQLONG MatchOptions;
    MQCHAR GroupStatus;
    MQCHAR SegmentStatus;
    MQCHAR Segmentation;
    MQCHAR Reserved1;
};
constexpr size_t kMQGMOLengthV1 = 72;

#define TSRN_CHECK(rec, field, off) static_assert(offsetof(rec, field) == (off), #rec "." #field " offset")
TSRN_CHECK(MQOD, StrucId, 0);
TSRN_CHECK(MQOD, Version, 4);
TSRN_CHECK(MQOD, ObjectType, 8);
TSRN_CHECK(MQOD, ObjectName, 12);
TSRN_CHECK(MQOD, ObjectQMgrName, 60);
TSRN_CHECK(MQOD, DynamicQName, 108);
TSRN_CHECK(MQOD, AlternateUserId, 156);
static_assert(sizeof(MQOD) == 168, "MQOD version 1 length");

TSRN_CHECK(MQMD, StrucId, 0);
TSRN_CHECK(MQMD, Version, 4);
TSRN_CHECK(MQMD, Report, 8);
TSRN_CHECK(MQMD, MsgType, 12);
TSRN_CHECK(MQMD, Expiry, 16);
TSRN_CHECK(MQMD, Feedback, 20);
TSRN_CHECK(MQMD, Encoding, 24);
TSRN_CHECK(MQMD, CodedCharSetId, 28);
TSRN_CHECK(MQMD, Format, 32);
TSRN_CHECK(MQMD, Priority, 40);
TSRN_CHECK(MQMD, Persistence, 44);
TSRN_CHECK(MQMD, MsgId, 48);
TSRN_CHECK(MQMD, CorrelId, 72);
TSRN_CHECK(MQMD, BackoutCount, 96);
TSRN_CHECK(MQMD, ReplyToQ, 100);
TSRN_CHECK(MQMD, ReplyToQMgr, 148);
TSRN_CHECK(MQMD, UserIdentifier, 196);
TSRN_CHECK(MQMD, AccountingToken, 208);
TSRN_CHECK(MQMD, ApplIdentityData, 240);
TSRN_CHECK(MQMD, PutApplType, 272);
TSRN_CHECK(MQMD, PutApplName, 276);
TSRN_CHECK(MQMD, PutDate, 304);
TSRN_CHECK(MQMD, PutTime, 312);
TSRN_CHECK(MQMD, ApplOriginData, 320);
static_assert(sizeof(MQMD) == 324, "MQMD version 1 length");

TSRN_CHECK(MQGMO, StrucId, 0);
TSRN_CHECK(MQGMO, Version, 4);
TSRN_CHECK(MQGMO, Options, 8);
TSRN_CHECK(MQGMO, WaitInterval, 12);
TSRN_CHECK(MQGMO, Signal1, 16);
TSRN_CHECK(MQGMO, Signal2, 20);
TSRN_CHECK(MQGMO, ResolvedQName, 24);
TSRN_CHECK(MQGMO, MatchOptions, 72);
TSRN_CHECK(MQGMO, GroupStatus, 76);
TSRN_CHECK(MQGMO, SegmentStatus, 77);
TSRN_CHECK(MQGMO, Segmentation, 78);
TSRN_CHECK(MQGMO, Reserved1, 79);
static_assert(kMQGMOLengthV1 == offsetof(MQGMO, MatchOptions), "MQGMO version 1 length");
static_assert(sizeof(MQGMO) == 80, "MQGMO version 2 length");
#undef TSRN_CHECK

// The five MQI calls, C linkage, as the keeper finds them in the library.
extern "C" {
typedef void MQCONN_FN(char *QMgrName, MQHCONN *Hconn, MQLONG *CompCode, MQLONG *Reason);
typedef void MQOPEN_FN(MQHCONN Hconn, void *ObjDesc, MQLONG Options, MQHOBJ *Hobj, MQLONG *CompCode,
                       MQLONG *Reason);
typedef void MQGET_FN(MQHCONN Hconn, MQHOBJ Hobj, void *MsgDesc, void *GetMsgOpts, MQLONG BufferLength, void *Buffer,
                      MQLONG *DataLength, MQLONG *CompCode, MQLONG *Reason);
typedef void MQCLOSE_FN(MQHCONN Hconn, MQHOBJ *Hobj, MQLONG Options, MQLONG *CompCode, MQLONG *Reason);
typedef void MQDISC_FN(MQHCONN *Hconn, MQLONG *CompCode, MQLONG *Reason);
}
