// The log file's path on Windows: the drive with its colon, the folder and
// one '\'.
#include "core/text.h"
#include "log/logpath.h"

void JoinLogPath(char *out, const WorkStorage *pWS, const char *base, const char *tail) {
    const char *colon = (pWS->set.LogDrive[0] != '\0' && pWS->set.LogDrive[1] == ':') ? "" : ":";
    JoinText(out, kPathBufSize, {pWS->set.LogDrive, colon, pWS->set.LogPath, "\\", base, tail});
}
