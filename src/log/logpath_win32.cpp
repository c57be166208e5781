// The log file's path on Windows: the drive with its colon, the folder and
// one '\'.
#include "core/text.h"
#include "log/logpath.h"

void JoinLogPath(char *out, const WorkStorage *pWS, const char *base, const char *tail) {
    const char *colon = (pWS->LogDrive[0] != '\0' && pWS->LogDrive[1] == ':') ? "" : ":";
    JoinText(out, kPathBufSize, {pWS->LogDrive, colon, pWS->LogPath, "\\", base, tail});
}
