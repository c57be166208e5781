// GetHostIP: a host name of a connection-name pattern or a CON= rule to the
// address it stands for, looked up afresh at each call (nothing is cached,
// so a changed name takes effect at once). For a connection that arrives
// over IPv6 the name stands for all its IPv6 addresses instead.
#include <cstring>

#include "checks/checks.h"
#include "core/text.h"
#include "log/log.h"
#include "log/notice.h"
#include "platform/platform.h"

bool NamesHost(const char *pattern) {
    return pattern != nullptr && IsAsciiLetter(pattern[0]) && std::strchr(pattern, ':') == nullptr;
}

namespace {

// NamesAHost: whether hostName can be looked up (it begins with a letter);
// if not, says so at level 1.
bool NamesAHost(const char *hostName, WorkStorage *pWS) {
    if (hostName != nullptr && IsAsciiLetter(hostName[0])) return true;
    LogData(1, "GetHostIP(): Connection name must be alpha", pWS);
    return false;
}

// LookupFailed: the level-0 line of a lookup that found nothing (kind is
// "" for IPv4, " IPv6" for IPv6) or of a resolver that could not be used;
// returns 1.
int LookupFailed(plat::HostLookup result, const char *hostName, const char *kind, int err, WorkStorage *pWS) {
    if (result == plat::HostLookup::kNoResolver)
        LogData(0, "GetHostIP(): Found no usable WinSock DLL", pWS);
    else if (result == plat::HostLookup::kResolverVersion)
        LogData(0, "GetHostIP(): Found no usable 2.2 WinSock DLL", pWS);
    else
        LogFmt(0, pWS, "GetHostIP(): Unknown host/IP for: [%s]%s %s %d", hostName, kind,
               plat::kLookupCodeName, err);
    return 1;
}

}  // namespace

// GetHostIP: hostName to the dotted-decimal text of its first IPv4 address,
// into ipAddress (at least kHostIPSize bytes). Returns 0 when the name was
// resolved, 1 otherwise, with ipAddress empty. A name that does not begin
// with a letter is not looked up. Waits as long as the system resolver
// does.
int GetHostIP(const char *hostName, char *ipAddress, WorkStorage *pWS) {
    if (ipAddress == nullptr) return 1;
    ipAddress[0] = '\0';
    if (!NamesAHost(hostName, pWS)) return 1;
    char address[kHostIPSize];
    char official[kMsgBufSize];
    int err = 0;
    const plat::HostLookup found =
        plat::LookupHostIPv4(hostName, address, sizeof address, official, sizeof official, &err);
    if (found != plat::HostLookup::kFound) return LookupFailed(found, hostName, "", err, pWS);
    CopyText(ipAddress, kHostIPSize, address);
    if (pWS->set.lTraceLevel > 0)
        LogFmt(1, pWS, "GetHostIP(): Entered with [%s] IP Address was found [%s] registered name [%s]", hostName,
               ipAddress, official);
    return 0;
}

namespace {

// The IPv6 addresses of hostName into out, in the form of FormatIPv6, for
// a connection that arrived over IPv6. 0 when the name has one at least,
// else 1 with out->count 0. Logs as GetHostIP does, with "IPv6" in its
// lines.
int GetHostIPv6(const char *hostName, HostAddresses *out, WorkStorage *pWS) {
    if (!NamesAHost(hostName, pWS)) return 1;
    plat::IPv6Address found[kHostAddressMax];
    size_t count = 0;
    char official[kMsgBufSize];
    int err = 0;
    const plat::HostLookup looked =
        plat::LookupHostIPv6(hostName, found, kHostAddressMax, &count, official, sizeof official, &err);
    if (looked != plat::HostLookup::kFound) return LookupFailed(looked, hostName, " IPv6", err, pWS);
    const size_t kept = count < size_t{kHostAddressMax} ? count : size_t{kHostAddressMax};
    for (size_t i = 0; i < kept; ++i) {
        FormatIPv6(found[i].bytes, out->text[i], sizeof out->text[i]);
        if (i > 0) AppendText(out->shown, sizeof out->shown, ",");
        AppendText(out->shown, sizeof out->shown, out->text[i]);
    }
    out->count = static_cast<int>(kept);
    if (pWS->set.lTraceLevel > 0)
        LogFmt(1, pWS, "GetHostIP(): Entered with [%s] IPv6 Address was found [%s] registered name [%s]", hostName,
               out->shown, official);
    // Connections from the addresses beyond the last one kept are refused
    // by this pattern; the name says why, once a minute.
    if (count > kept && NoticeDue(Notice::kHostAddressesCut))
        LogFmt(0, pWS, "GetHostIP(): [%s] has %ld IPv6 addresses, only the first %d are compared", hostName,
               static_cast<long>(count), static_cast<int>(kHostAddressMax));
    return 0;
}

}  // namespace

int ResolveHostPattern(const char *hostName, const char *conName, HostAddresses *out, WorkStorage *pWS) {
    out->count = 0;
    out->shown[0] = '\0';
    out->ipv6 = conName != nullptr && std::strchr(conName, ':') != nullptr;
    if (out->ipv6) return GetHostIPv6(hostName, out, pWS);
    char address[kHostIPSize];
    const int rc = GetHostIP(hostName, address, pWS);
    if (rc != 0) return rc;
    CopyText(out->text[0], sizeof out->text[0], address);
    CopyText(out->shown, sizeof out->shown, address);
    out->count = 1;
    return 0;
}

int HostAddressMatch(const HostAddresses *hosts, const char *conName, WorkStorage *pWS) {
    if (!hosts->ipv6) return hosts->count > 0 && wildcmp(hosts->text[0], conName, pWS) == 1 ? 0 : -1;
    char canonical[kIPv6TextSize];
    if (!CanonicalIPv6(conName, canonical, sizeof canonical)) return -1;
    for (int i = 0; i < hosts->count && i < kHostAddressMax; ++i)
        if (std::strcmp(hosts->text[i], canonical) == 0) return i;
    return -1;
}
