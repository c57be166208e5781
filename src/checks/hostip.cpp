// GetHostIP: a host name of a connection-name pattern or a CON= rule to the
// address it stands for, looked up afresh at each call (nothing is cached,
// so a changed name takes effect at once).
#include <cstring>

#include "checks/checks.h"
#include "core/text.h"
#include "log/log.h"
#include "platform/platform.h"

namespace {

// Letters as the pattern language counts them: ASCII only, whatever
// locale the host process has set.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool NamesHost(const char *pattern) {
    return pattern != nullptr && IsLetter(pattern[0]) && std::strchr(pattern, ':') == nullptr;
}

// GetHostIP: hostName to the dotted-decimal text of its first IPv4 address,
// into ipAddress (at least kHostIPSize bytes). Returns 0 when the name was
// resolved, 1 otherwise, with ipAddress empty. A name that does not begin
// with a letter is not looked up. Waits as long as the system resolver
// does.
int GetHostIP(const char *hostName, char *ipAddress, WorkStorage *pWS) {
    if (ipAddress == nullptr) return 1;
    ipAddress[0] = '\0';
    if (hostName == nullptr || !IsLetter(hostName[0])) {
        LogData(1, "GetHostIP(): Connection name must be alpha", pWS);
        return 1;
    }
    char address[kHostIPSize];
    char official[kMsgBufSize];
    int err = 0;
    switch (plat::LookupHostIPv4(hostName, address, sizeof address, official, sizeof official, &err)) {
        case plat::HostLookup::kFound:
            CopyText(ipAddress, kHostIPSize, address);
            if (pWS->lTraceLevel > 0)
                LogFmt(1, pWS, "GetHostIP(): Entered with [%s] IP Address was found [%s] registered name [%s]",
                       hostName, ipAddress, official);
            return 0;
        case plat::HostLookup::kNoResolver:
            LogData(0, "GetHostIP(): Found no usable WinSock DLL", pWS);
            return 1;
        case plat::HostLookup::kResolverVersion:
            LogData(0, "GetHostIP(): Found no usable 2.2 WinSock DLL", pWS);
            return 1;
        case plat::HostLookup::kUnknown:
            break;
    }
    if (plat::kWindows)
        LogFmt(0, pWS, "GetHostIP(): Unknown host/IP for: [%s] wsaError %d", hostName, err);
    else
        LogFmt(0, pWS, "GetHostIP(): Unknown host/IP for: [%s] status %d", hostName, err);
    return 1;
}
