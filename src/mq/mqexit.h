// Our own declarations of the records the channel agent exchanges with a
// security exit. Written from the published layout facts; every offset and
// version length is checked at compile time below, so a wrong field cannot
// ship. No other header of the queue manager is used.
#pragma once

#include <cstddef>
#include <cstdint>

// Mirrors, byte for byte, the records that pass between the channel agent and an exit, so that the
// agent's memory can be read through plain structs. A call brings an MQCXP and an MQCD as void
// pointers, and from version 6 the MQCXP can lead on to an MQCSP. Fields stand in the order of the
// versions that introduced them, so an older record is a shorter prefix of the struct, and its
// Version must be tested before a later field is touched. The compile-time checks fix the layout
// for 8-byte pointers. MQLONG is 32 bits on both systems, whatever the width of long.
typedef int32_t MQLONG;
typedef char MQCHAR;
typedef unsigned char MQBYTE;
typedef void *MQPTR;

// ---- constants ---------------------------------------------------------
enum : MQLONG {
    MQXT_CHANNEL_SEC_EXIT = 11,
    MQXT_CHANNEL_MSG_EXIT = 12,
    MQXT_CHANNEL_SEND_EXIT = 13,
    MQXT_CHANNEL_RCV_EXIT = 14,
    MQXT_CHANNEL_MSG_RETRY_EXIT = 15,
    MQXT_CHANNEL_AUTO_DEF_EXIT = 16,

    // These values overlap the exit ids above: 11 is MQXR_INIT in ExitReason but
    // MQXT_CHANNEL_SEC_EXIT in ExitId. A bare number therefore has a name only together with its
    // field, which is why log/names.cpp keeps a table for each.
    MQXR_INIT = 11,
    MQXR_TERM = 12,
    MQXR_MSG = 13,
    MQXR_XMIT = 14,
    MQXR_SEC_MSG = 15,
    MQXR_INIT_SEC = 16,
    MQXR_RETRY = 17,
    MQXR_AUTO_CLUSSDR = 18,
    MQXR_AUTO_RECEIVER = 19,
    MQXR_AUTO_SVRCONN = 27,
    MQXR_AUTO_CLUSRCVR = 28,
    MQXR_SEC_PARMS = 29,

    // Zero and negative values are real responses. MQExitResponseType thus looks up 1 for a null
    // record, where the other lookups use -1: here -1 would come out as MQXCC_SUPPRESS_FUNCTION.
    MQXCC_OK = 0,
    MQXCC_SUPPRESS_FUNCTION = -1,
    MQXCC_SKIP_FUNCTION = -2,
    MQXCC_SEND_AND_REQUEST_SEC_MSG = -3,
    MQXCC_SEND_SEC_MSG = -4,
    MQXCC_SUPPRESS_EXIT = -5,
    MQXCC_CLOSE_CHANNEL = -6,
    MQXCC_REQUEST_ACK = -7,
    MQXCC_FAILED = -8,

    MQCHT_SENDER = 1,
    MQCHT_SERVER = 2,
    MQCHT_RECEIVER = 3,
    MQCHT_REQUESTER = 4,
    MQCHT_ALL = 5,
    MQCHT_CLNTCONN = 6,
    MQCHT_SVRCONN = 7,
    MQCHT_CLUSRCVR = 8,
    MQCHT_CLUSSDR = 9,

    MQCSP_AUTH_NONE = 0,
    MQCSP_AUTH_USER_ID_AND_PWD = 1,
};

// ---- MQCD: channel definition --------------------------------------------
struct MQCD {
    // MQ pads character fields with blanks and need not end them with a null. A name of 20
    // characters fills this array, and the bytes of Version follow at once, so read such fields by
    // their size and not with strlen.
    MQCHAR ChannelName[20];
    // Decides how much of the record exists. It lies at offset 20, inside the part that version 1
    // already holds, so it can be read before anything is known about the record's length.
    MQLONG Version;
    MQLONG ChannelType;
    MQLONG TransportType;
    MQCHAR Desc[64];
    MQCHAR QMgrName[48];
    MQCHAR XmitQName[48];
    MQCHAR ShortConnectionName[20];
    MQCHAR MCAName[20];
    MQCHAR ModeName[8];
    MQCHAR TpName[64];
    MQLONG BatchSize;
    MQLONG DiscInterval;
    MQLONG ShortRetryCount;
    MQLONG ShortRetryInterval;
    MQLONG LongRetryCount;
    MQLONG LongRetryInterval;
    MQCHAR SecurityExit[128];
    MQCHAR MsgExit[128];
    MQCHAR SendExit[128];
    MQCHAR ReceiveExit[128];
    MQLONG SeqNumberWrap;
    MQLONG MaxMsgLength;
    MQLONG PutAuthority;
    MQLONG DataConversion;
    MQCHAR SecurityUserData[32];
    MQCHAR MsgUserData[32];
    MQCHAR SendUserData[32];
    MQCHAR ReceiveUserData[32];
    // version 2
    MQCHAR UserIdentifier[12];
    MQCHAR Password[12];
    MQCHAR MCAUserIdentifier[12];
    MQLONG MCAType;
    MQCHAR ConnectionName[264];
    MQCHAR RemoteUserIdentifier[12];
    MQCHAR RemotePassword[12];
    // version 3
    MQCHAR MsgRetryExit[128];
    MQCHAR MsgRetryUserData[32];
    MQLONG MsgRetryCount;
    MQLONG MsgRetryInterval;
    // version 4
    MQLONG HeartbeatInterval;
    MQLONG BatchInterval;
    MQLONG NonPersistentMsgSpeed;
    // Itself a version 4 field, at offset 1492, so it cannot be used to size an older record; for
    // those the length has to come from Version.
    MQLONG StrucLength;
    MQLONG ExitNameLength;
    MQLONG ExitDataLength;
    MQLONG MsgExitsDefined;
    MQLONG SendExitsDefined;
    MQLONG ReceiveExitsDefined;
    // The nine MQLONGs from HeartbeatInterval on end at 1480 + 36 = 1516. The compiler adds 4
    // bytes of padding to align this pointer at 1520.
    MQPTR MsgExitPtr;
    MQPTR MsgUserDataPtr;
    MQPTR SendExitPtr;
    MQPTR SendUserDataPtr;
    MQPTR ReceiveExitPtr;
    MQPTR ReceiveUserDataPtr;
    // version 5
    MQPTR ClusterPtr;
    MQLONG ClustersDefined;
    MQLONG NetworkPriority;
    // version 6
    MQLONG LongMCAUserIdLength;
    MQLONG LongRemoteUserIdLength;
    // Goes with LongMCAUserIdLength: the id is that many bytes at this address, with no terminator
    // to rely on. It carries ids too long for the 12 bytes of MCAUserIdentifier.
    MQPTR LongMCAUserIdPtr;
    MQPTR LongRemoteUserIdPtr;
    MQBYTE MCASecurityId[40];
    MQBYTE RemoteSecurityId[40];
    // version 7
    MQCHAR SSLCipherSpec[32];
    MQPTR SSLPeerNamePtr;
    MQLONG SSLPeerNameLength;
    MQLONG SSLClientAuth;
    MQLONG KeepAliveInterval;
    MQCHAR LocalAddress[48];
    // Ends at 1788 + 4 = 1792, a multiple of 8, so no tail padding follows and sizeof(MQCD) is
    // exactly the version 7 length.
    MQLONG BatchHeartbeat;
};

// Bytes a record of each version holds (index = version).
constexpr MQLONG kMQCDLength[] = {0, 984, 1312, 1480, 1568, 1584, 1688, 1792, 1888, 1912, 1920, 1984, 1992};
// The struct above stops at the version 7 fields, 1792 bytes, while a version 11 record takes
// 1984. Table entries past index 7 therefore describe the agent's record and not an MQCD variable:
// copying 1984 bytes into one would overrun it by 192.
constexpr MQLONG kMQCDCurrentVersion = 11;

// ---- MQCSP: security parameters -----------------------------------------
struct MQCSP {
    MQCHAR StrucId[4];
    MQLONG Version;
    MQLONG AuthenticationType;
    // Fills bytes 12 to 15, so that the pointer after it falls on offset 16 without hidden
    // padding.
    MQBYTE Reserved1[4];
    // MQ lets the user id be given either by this address or by CSPUserIdOffset, counted from the
    // start of the MQCSP. CSPUserIdLength gives its size in both cases, as the text need not end
    // with a null. The password fields work the same way.
    MQPTR CSPUserIdPtr;
    MQLONG CSPUserIdOffset;
    MQLONG CSPUserIdLength;
    MQBYTE Reserved2[8];
    MQPTR CSPPasswordPtr;
    MQLONG CSPPasswordOffset;
    MQLONG CSPPasswordLength;
};

// ---- MQCXP: channel exit parameters --------------------------------------
struct MQCXP {
    MQCHAR StrucId[4];
    MQLONG Version;
    MQLONG ExitId;
    MQLONG ExitReason;
    // The exit's answer to the agent. The entry point returns void, so the outcome of a call
    // travels back through this field.
    MQLONG ExitResponse;
    MQLONG ExitResponse2;
    MQLONG Feedback;
    MQLONG MaxSegmentLength;
    // MQ keeps these 16 bytes from one call of the exit to the next for the same channel instance,
    // and sets them to zero before the first.
    MQBYTE ExitUserArea[16];
    MQCHAR ExitData[32];
    MQLONG MsgRetryCount;
    MQLONG MsgRetryInterval;
    MQLONG MsgRetryReason;
    MQLONG HeaderLength;
    MQCHAR PartnerName[48];
    MQLONG FAPLevel;
    MQLONG CapabilityFlags;
    MQLONG ExitNumber;
    // version 5
    MQLONG ExitSpace;
    // version 6
    MQCHAR SSLCertUserid[12];
    MQLONG SSLRemCertIssNameLength;
    MQPTR SSLRemCertIssNamePtr;
    // Lies at offset 184, past the 160 bytes of a version 5 record. Test for version 6 first and
    // for null second, as MQAuthenticationType does, before following it.
    MQCSP *SecurityParms;
    MQLONG CurHdrCompression;
    MQLONG CurMsgCompression;
    // version 7
    MQLONG Hconn;
    MQLONG SharingConversations;
    // version 8
    MQLONG MCAUserSource;
    // MCAUserSource ends at 212, so 4 bytes of padding come before this pointer at 216.
    MQPTR pEntryPoints;
    // version 9
    MQCHAR RemoteProduct[4];
    // Ends at 236; the struct's 8-byte alignment rounds its size up to 240, the length the table
    // gives for version 9.
    MQCHAR RemoteVersion[8];
};

// Bytes an MQCXP of each version holds. Of versions 1 and 2 we only rely on
// the fields up to ExitData; everything from MsgRetryCount on is read from
// version 3 on.
constexpr MQLONG kMQCXPLength[] = {0, 80, 80, 156, 156, 160, 200, 208, 224, 240};
// Also the last index of kMQCXPLength. A version such as 99 has to be brought down to 9, and one
// below 0 turned away, before it is used as an index.
constexpr MQLONG kMQCXPCurrentVersion = 9;
// The MQCXP versions the administrator tools take for --mqcxp-version: the
// ones a call can bring that the exit does not refuse as invalid (below 1)
// and that a queue manager can plausibly send (the exit reads every version
// above 9 as 9).
constexpr MQLONG kToolMQCXPVersionMin = 1, kToolMQCXPVersionMax = 99;

// ---- field presence --------------------------------------------------------
// A record carries a field only when its Version reaches the version that
// introduced it. A record too old for a field means the field is absent.
// Versions above the newest we know hold every field we know.
constexpr bool MQCDHas(MQLONG version, MQLONG sinceVersion) { return version >= sinceVersion; }
// For example, MQCXPHas(5, 6) is false, so SecurityParms is absent, while MQCXPHas(12, 6) is true.
// The test looks at the number alone and does not check that the version is a valid one.
constexpr bool MQCXPHas(MQLONG version, MQLONG sinceVersion) { return version >= sinceVersion; }

// Stops the build when a field moves, with a message such as "MQCD.Version offset". A field
// without a line of its own is held by its neighbours: SendUserData has to fit between MsgUserData
// at 888 and ReceiveUserData at 952.
#define TSRN_CHECK(rec, field, off) static_assert(offsetof(rec, field) == (off), #rec "." #field " offset")
TSRN_CHECK(MQCD, ChannelName, 0);
TSRN_CHECK(MQCD, Version, 20);
TSRN_CHECK(MQCD, ChannelType, 24);
TSRN_CHECK(MQCD, TransportType, 28);
TSRN_CHECK(MQCD, Desc, 32);
TSRN_CHECK(MQCD, QMgrName, 96);
TSRN_CHECK(MQCD, XmitQName, 144);
TSRN_CHECK(MQCD, ShortConnectionName, 192);
TSRN_CHECK(MQCD, MCAName, 212);
TSRN_CHECK(MQCD, ModeName, 232);
TSRN_CHECK(MQCD, TpName, 240);
TSRN_CHECK(MQCD, BatchSize, 304);
TSRN_CHECK(MQCD, LongRetryInterval, 324);
TSRN_CHECK(MQCD, SecurityExit, 328);
TSRN_CHECK(MQCD, MsgExit, 456);
TSRN_CHECK(MQCD, SendExit, 584);
TSRN_CHECK(MQCD, ReceiveExit, 712);
TSRN_CHECK(MQCD, SeqNumberWrap, 840);
TSRN_CHECK(MQCD, DataConversion, 852);
TSRN_CHECK(MQCD, SecurityUserData, 856);
TSRN_CHECK(MQCD, MsgUserData, 888);
TSRN_CHECK(MQCD, ReceiveUserData, 952);
TSRN_CHECK(MQCD, UserIdentifier, 984);
TSRN_CHECK(MQCD, Password, 996);
TSRN_CHECK(MQCD, MCAUserIdentifier, 1008);
TSRN_CHECK(MQCD, MCAType, 1020);
TSRN_CHECK(MQCD, ConnectionName, 1024);
TSRN_CHECK(MQCD, RemoteUserIdentifier, 1288);
TSRN_CHECK(MQCD, RemotePassword, 1300);
TSRN_CHECK(MQCD, MsgRetryExit, 1312);
TSRN_CHECK(MQCD, MsgRetryUserData, 1440);
TSRN_CHECK(MQCD, MsgRetryCount, 1472);
TSRN_CHECK(MQCD, MsgRetryInterval, 1476);
TSRN_CHECK(MQCD, HeartbeatInterval, 1480);
TSRN_CHECK(MQCD, ReceiveExitsDefined, 1512);
TSRN_CHECK(MQCD, MsgExitPtr, 1520);
TSRN_CHECK(MQCD, ReceiveUserDataPtr, 1560);
TSRN_CHECK(MQCD, ClusterPtr, 1568);
TSRN_CHECK(MQCD, ClustersDefined, 1576);
TSRN_CHECK(MQCD, NetworkPriority, 1580);
TSRN_CHECK(MQCD, LongMCAUserIdLength, 1584);
TSRN_CHECK(MQCD, LongRemoteUserIdLength, 1588);
TSRN_CHECK(MQCD, LongMCAUserIdPtr, 1592);
TSRN_CHECK(MQCD, LongRemoteUserIdPtr, 1600);
TSRN_CHECK(MQCD, MCASecurityId, 1608);
TSRN_CHECK(MQCD, RemoteSecurityId, 1648);
TSRN_CHECK(MQCD, SSLCipherSpec, 1688);
TSRN_CHECK(MQCD, SSLPeerNamePtr, 1720);
TSRN_CHECK(MQCD, SSLPeerNameLength, 1728);
TSRN_CHECK(MQCD, SSLClientAuth, 1732);
TSRN_CHECK(MQCD, KeepAliveInterval, 1736);
TSRN_CHECK(MQCD, LocalAddress, 1740);
TSRN_CHECK(MQCD, BatchHeartbeat, 1788);
static_assert(sizeof(MQCD) == 1792, "MQCD version 7 length");
// A version's length is the offset of the first field the next version added: UserIdentifier opens
// version 2 at 984, so version 1 holds 984 bytes. A field put into the wrong version group breaks
// one of these equalities.
static_assert(kMQCDLength[1] == offsetof(MQCD, UserIdentifier), "MQCD v1 length");
static_assert(kMQCDLength[2] == offsetof(MQCD, MsgRetryExit), "MQCD v2 length");
static_assert(kMQCDLength[3] == offsetof(MQCD, HeartbeatInterval), "MQCD v3 length");
static_assert(kMQCDLength[4] == offsetof(MQCD, ClusterPtr), "MQCD v4 length");
static_assert(kMQCDLength[5] == offsetof(MQCD, LongMCAUserIdLength), "MQCD v5 length");
static_assert(kMQCDLength[6] == offsetof(MQCD, SSLCipherSpec), "MQCD v6 length");
static_assert(kMQCDLength[7] == sizeof(MQCD), "MQCD v7 length");

TSRN_CHECK(MQCXP, StrucId, 0);
TSRN_CHECK(MQCXP, Version, 4);
TSRN_CHECK(MQCXP, ExitId, 8);
TSRN_CHECK(MQCXP, ExitReason, 12);
TSRN_CHECK(MQCXP, ExitResponse, 16);
TSRN_CHECK(MQCXP, ExitResponse2, 20);
TSRN_CHECK(MQCXP, Feedback, 24);
TSRN_CHECK(MQCXP, MaxSegmentLength, 28);
TSRN_CHECK(MQCXP, ExitUserArea, 32);
TSRN_CHECK(MQCXP, ExitData, 48);
TSRN_CHECK(MQCXP, MsgRetryCount, 80);
TSRN_CHECK(MQCXP, HeaderLength, 92);
TSRN_CHECK(MQCXP, PartnerName, 96);
TSRN_CHECK(MQCXP, FAPLevel, 144);
TSRN_CHECK(MQCXP, CapabilityFlags, 148);
TSRN_CHECK(MQCXP, ExitNumber, 152);
TSRN_CHECK(MQCXP, ExitSpace, 156);
TSRN_CHECK(MQCXP, SSLCertUserid, 160);
TSRN_CHECK(MQCXP, SSLRemCertIssNameLength, 172);
TSRN_CHECK(MQCXP, SSLRemCertIssNamePtr, 176);
TSRN_CHECK(MQCXP, SecurityParms, 184);
TSRN_CHECK(MQCXP, CurHdrCompression, 192);
TSRN_CHECK(MQCXP, CurMsgCompression, 196);
TSRN_CHECK(MQCXP, Hconn, 200);
TSRN_CHECK(MQCXP, SharingConversations, 204);
TSRN_CHECK(MQCXP, MCAUserSource, 208);
TSRN_CHECK(MQCXP, pEntryPoints, 216);
TSRN_CHECK(MQCXP, RemoteProduct, 224);
TSRN_CHECK(MQCXP, RemoteVersion, 228);
static_assert(sizeof(MQCXP) == 240, "MQCXP version 9 length");
static_assert(kMQCXPLength[2] == offsetof(MQCXP, MsgRetryCount), "MQCXP v2 reliance");
// Versions 3 and 4 share the length 156, so the next boundary after MsgRetryCount is ExitSpace,
// which version 5 brings.
static_assert(kMQCXPLength[4] == offsetof(MQCXP, ExitSpace), "MQCXP v4 length");
static_assert(kMQCXPLength[5] == offsetof(MQCXP, SSLCertUserid), "MQCXP v5 length");
static_assert(kMQCXPLength[6] == offsetof(MQCXP, Hconn), "MQCXP v6 length");
static_assert(kMQCXPLength[7] == offsetof(MQCXP, MCAUserSource), "MQCXP v7 length");
static_assert(kMQCXPLength[8] == offsetof(MQCXP, RemoteProduct), "MQCXP v8 length");

TSRN_CHECK(MQCSP, StrucId, 0);
TSRN_CHECK(MQCSP, Version, 4);
TSRN_CHECK(MQCSP, AuthenticationType, 8);
TSRN_CHECK(MQCSP, Reserved1, 12);
TSRN_CHECK(MQCSP, CSPUserIdPtr, 16);
TSRN_CHECK(MQCSP, CSPUserIdOffset, 24);
TSRN_CHECK(MQCSP, CSPUserIdLength, 28);
TSRN_CHECK(MQCSP, Reserved2, 32);
TSRN_CHECK(MQCSP, CSPPasswordPtr, 40);
TSRN_CHECK(MQCSP, CSPPasswordOffset, 48);
TSRN_CHECK(MQCSP, CSPPasswordLength, 52);
static_assert(sizeof(MQCSP) == 56, "MQCSP version 1 length");
#undef TSRN_CHECK

// The exit's entry points, C linkage.
extern "C" {
// A function type, not a pointer type, with C linkage from the enclosing block. The first two
// arguments arrive untyped and are to be read as MQCXP and MQCD. The lengths and the exit buffer's
// address are passed by pointer, so the exit can change them for the agent.
typedef void MQ_CHANNEL_EXIT_FN(void *ChannelExitParms, void *ChannelDefinition, MQLONG *DataLength,
                                MQLONG *AgentBufferLength, void *AgentBuffer, MQLONG *ExitBufferLength,
                                void **ExitBufferAddr);
}
