// The key files from which the IPC keys of a queue manager's lock set and
// channel table are derived.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "locks/semset.h"

namespace {

// The queue manager name as part of a file name under /tmp: a '/' would
// lead out of /tmp, so it is written as '&', as the queue manager writes it
// in its own directory names.
void NameForTmp(const char *qmgr, char *out, size_t size) {
    size_t at = 0;
    for (const char *p = qmgr; *p && at + 1 < size; ++p) out[at++] = *p == '/' ? '&' : *p;
    out[at] = '\0';
}

}  // namespace

long KeyFilePath(const WorkStorage *pWS, KeyFile which, char *out) {
    const bool lockSet = which == KeyFile::kLockSet;
    char path[kKeyPathSize + kMqsValueSize * 2 + kQNameSize + 64];
    if (pWS->set.bTmpPath == 1) {
        char name[kQNameSize];
        NameForTmp(pWS->call.QMgrName, name, sizeof name);
        std::snprintf(path, sizeof path, "/tmp/.%s_Tessaryn.%s", name, lockSet ? "1" : "2");
    } else {
        const char *shmem = pWS->call.lExitParmsVersion >= 9 ? "/@ipcc/shmem/" : "/shmem/";
        std::snprintf(path, sizeof path, "%.*s/qmgrs/%.*s%sTessaryn.%s", kMqsValueSize - 1, pWS->found.QMgrPrefix,
                      kMqsValueSize - 1, pWS->found.QMgrDirectory, shmem, lockSet ? "1" : "2a");
    }
    const size_t len = std::strlen(path);
    if (len > kKeyPathSize - 1) {
        out[0] = '\0';
        return static_cast<long>(len);
    }
    std::memcpy(out, path, len + 1);
    return 0;
}

void KeepKeyFileAlive(const char *path, const plat::KeyFileLook &look) {
    constexpr long long kDay = 24 * 60 * 60;
    const long long now = static_cast<long long>(std::time(nullptr));
    const long long oldest = look.accessed < look.modified ? look.accessed : look.modified;
    if (now - oldest > kDay) plat::RefreshFileTimes(path, look);
}
