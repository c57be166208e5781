// Names of MQ codes for trace lines, the hex dump and rlnts.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "log/log.h"
#include "log/names.h"
#include "platform/platform.h"

const char *ExitReasonName(long v) {
    switch (v) {
        case 11: return "MQXR_INIT";
        case 12: return "MQXR_TERM";
        case 13: return "MQRX_MSG";
        case 14: return "MQXR_XMIT";
        case 15: return "MQXR_SEC_MSG";
        case 16: return "MQXR_INIT_SEC";
        case 17: return "MQXR_RETRY";
        case 18: return "MQXR_AUTO_CLUSSDR";
        case 19: return "MQXR_AUTO_RECEIVER";
        case 27: return "MQXR_AUTO_SVRCONN";
        case 28: return "MQXR_AUTO_CLUSRCVR";
        case 29: return "MQXR_SEC_PARMS";
        default: return "Unknown ExitReason";
    }
}

const char *ExitIdName(long v) {
    switch (v) {
        case 11: return "MQXT_CHANNEL_SEC_EXIT";
        case 12: return "MQXT_CHANNEL_MSG_EXIT";
        case 13: return "MQXT_CHANNEL_SEND_EXIT";
        case 14: return "MQXT_CHANNEL_RCV_EXIT";
        case 15: return "MQXT_CHANNEL_MSG_RETRY_EXIT";
        case 16: return "MQXT_CHANNEL_AUTO_DEF_EXIT";
        default: return "Unknown ExitID";
    }
}

const char *ChannelTypeName(long v) {
    switch (v) {
        case 1: return "MQCHT_SENDER";
        case 2: return "MQCHT_SERVER";
        case 3: return "MQCHT_RECEIVER";
        case 4: return "MQCHT_REQUESTER";
        case 6: return "MQCHT_CLNTCONN";
        case 7: return "MQCHT_SVRCONN";
        case 8: return "MQCHT_CLUSRCVR";
        case 9: return "MQCHT_CLUSSDR";
        default: return "Unknown ChannelType";
    }
}

const char *ExitResponseName(long v) {
    switch (v) {
        case 0: return "MQXCC_OK";
        case -1: return "MQXCC_SUPPRESS_FUNCTION";
        case -2: return "MQXCC_SKIP_FUNCTION";
        case -3: return "MQXCC_SEND_AND_REQUEST_SEC_MSG";
        case -4: return "MQXCC_SEND_SEC_MSG";
        case -5: return "MQXCC_SUPPRESS_EXIT";
        case -6: return "MQXCC_CLOSE_CHANNEL";
        case -8: return "MQXCC_FAILED";
        default: return "Unknown ExitResponse";
    }
}

const char *AuthenticationTypeName(long v) {
    switch (v) {
        case 0: return "MQCSP_AUTH_NONE";
        case 1: return "MQCSP_AUTH_USER_ID_AND_PWD";
        default: return "Unknown AuthenticationType";
    }
}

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
        if (plat::kWindows) addr &= 0xFFFFFFFFull;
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
