// Names of MQ codes for trace lines, and the hex dump.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "log/log.h"
#include "log/names.h"
#include "platform/platform.h"

namespace {

struct Name {
    long value;
    const char *text;
};

// The text of value in table, or fallback for a value it does not hold.
template <size_t N>
const char *Lookup(const Name (&table)[N], long value, const char *fallback) {
    for (const Name &n : table)
        if (n.value == value) return n.text;
    return fallback;
}

// The message-exit reason is named "MQRX_MSG" in trace lines, as it always
// has been; administrators' scripts read these texts.
const Name kExitReasons[] = {
    {MQXR_INIT, "MQXR_INIT"},
    {MQXR_TERM, "MQXR_TERM"},
    {MQXR_MSG, "MQRX_MSG"},
    {MQXR_XMIT, "MQXR_XMIT"},
    {MQXR_SEC_MSG, "MQXR_SEC_MSG"},
    {MQXR_INIT_SEC, "MQXR_INIT_SEC"},
    {MQXR_RETRY, "MQXR_RETRY"},
    {MQXR_AUTO_CLUSSDR, "MQXR_AUTO_CLUSSDR"},
    {MQXR_AUTO_RECEIVER, "MQXR_AUTO_RECEIVER"},
    {MQXR_AUTO_SVRCONN, "MQXR_AUTO_SVRCONN"},
    {MQXR_AUTO_CLUSRCVR, "MQXR_AUTO_CLUSRCVR"},
    {MQXR_SEC_PARMS, "MQXR_SEC_PARMS"},
};

const Name kExitIds[] = {
    {MQXT_CHANNEL_SEC_EXIT, "MQXT_CHANNEL_SEC_EXIT"},
    {MQXT_CHANNEL_MSG_EXIT, "MQXT_CHANNEL_MSG_EXIT"},
    {MQXT_CHANNEL_SEND_EXIT, "MQXT_CHANNEL_SEND_EXIT"},
    {MQXT_CHANNEL_RCV_EXIT, "MQXT_CHANNEL_RCV_EXIT"},
    {MQXT_CHANNEL_MSG_RETRY_EXIT, "MQXT_CHANNEL_MSG_RETRY_EXIT"},
    {MQXT_CHANNEL_AUTO_DEF_EXIT, "MQXT_CHANNEL_AUTO_DEF_EXIT"},
};

const Name kChannelTypes[] = {
    {MQCHT_SENDER, "MQCHT_SENDER"},
    {MQCHT_SERVER, "MQCHT_SERVER"},
    {MQCHT_RECEIVER, "MQCHT_RECEIVER"},
    {MQCHT_REQUESTER, "MQCHT_REQUESTER"},
    {MQCHT_CLNTCONN, "MQCHT_CLNTCONN"},
    {MQCHT_SVRCONN, "MQCHT_SVRCONN"},
    {MQCHT_CLUSRCVR, "MQCHT_CLUSRCVR"},
    {MQCHT_CLUSSDR, "MQCHT_CLUSSDR"},
};

const Name kExitResponses[] = {
    {MQXCC_OK, "MQXCC_OK"},
    {MQXCC_SUPPRESS_FUNCTION, "MQXCC_SUPPRESS_FUNCTION"},
    {MQXCC_SKIP_FUNCTION, "MQXCC_SKIP_FUNCTION"},
    {MQXCC_SEND_AND_REQUEST_SEC_MSG, "MQXCC_SEND_AND_REQUEST_SEC_MSG"},
    {MQXCC_SEND_SEC_MSG, "MQXCC_SEND_SEC_MSG"},
    {MQXCC_SUPPRESS_EXIT, "MQXCC_SUPPRESS_EXIT"},
    {MQXCC_CLOSE_CHANNEL, "MQXCC_CLOSE_CHANNEL"},
    {MQXCC_FAILED, "MQXCC_FAILED"},
};

const Name kAuthenticationTypes[] = {
    {MQCSP_AUTH_NONE, "MQCSP_AUTH_NONE"},
    {MQCSP_AUTH_USER_ID_AND_PWD, "MQCSP_AUTH_USER_ID_AND_PWD"},
};

}  // namespace

const char *ExitReasonName(long v) { return Lookup(kExitReasons, v, "Unknown ExitReason"); }
const char *ExitIdName(long v) { return Lookup(kExitIds, v, "Unknown ExitID"); }
const char *ChannelTypeName(long v) { return Lookup(kChannelTypes, v, "Unknown ChannelType"); }
const char *ExitResponseName(long v) { return Lookup(kExitResponses, v, "Unknown ExitResponse"); }
const char *AuthenticationTypeName(long v) { return Lookup(kAuthenticationTypes, v, "Unknown AuthenticationType"); }

const char *MQExitReason(const MQCXP *p) { return p ? ExitReasonName(p->ExitReason) : ExitReasonName(-1); }
const char *MQExitId(const MQCXP *p) { return p ? ExitIdName(p->ExitId) : ExitIdName(-1); }
const char *MQChannelType(const MQCD *p) { return p ? ChannelTypeName(p->ChannelType) : ChannelTypeName(-1); }
const char *MQExitResponseType(const MQCXP *p) { return p ? ExitResponseName(p->ExitResponse) : ExitResponseName(1); }
// The caller makes sure SecurityParms points at an MQCSP; a missing one is
// named as unknown rather than followed.
const char *MQAuthenticationType(const MQCXP *p) {
    if (p == nullptr || !MQCXPHas(p->Version, 6) || p->SecurityParms == nullptr) return AuthenticationTypeName(-1);
    return AuthenticationTypeName(p->SecurityParms->AuthenticationType);
}

// HexDump: lines of at most 16 bytes, each written at level 0, in the form
//  >41424344 45464748 494A4B4C 4D4E4F50< |ABCDEFGHIJKLMNOP| 7FFD1234(+0000)
// A null start or a length of 0 or less writes nothing.
void HexDump(const void *start, long length, WorkStorage *pWS) {
    if (start == nullptr || length <= 0 || pWS == nullptr) return;
    static const char kHex[] = "0123456789ABCDEF";
    const unsigned char *p = static_cast<const unsigned char *>(start);
    for (long off = 0; off < length; off += 16) {
        long n = length - off < 16 ? length - off : 16;
        char line[96];
        unsigned long long addr = reinterpret_cast<unsigned long long>(p + off);
        addr &= plat::kDumpAddressMask;
        std::snprintf(line, sizeof line, " >                                     |                | %08llX(+%04lX)", addr,
                      static_cast<unsigned long>(off));
        int col = 2;
        for (long i = 0; i < n; ++i) {
            if (i > 0 && i % 4 == 0) line[col++] = ' ';
            line[col++] = kHex[p[off + i] >> 4];
            line[col++] = kHex[p[off + i] & 15];
        }
        line[col] = '<';
        for (long i = 0; i < n; ++i) {
            unsigned char c = p[off + i];
            line[40 + i] = std::isprint(c) ? static_cast<char>(c) : '.';
        }
        LogData(0, line, pWS);
    }
}
