// The log file's path on Linux: the folder, made absolute, and one '/'.
#include <cstring>

#include "core/text.h"
#include "log/logpath.h"

void JoinLogPath(char *out, const WorkStorage *pWS, const char *base, const char *tail) {
    size_t pl = std::strlen(pWS->set.LogPath);
    const char *lead = pWS->set.LogPath[0] == '/' ? "" : "/";
    const char *trail = (pl > 0 && pWS->set.LogPath[pl - 1] == '/') ? "" : "/";
    JoinText(out, kPathBufSize, {lead, pWS->set.LogPath, trail, base, tail});
}
