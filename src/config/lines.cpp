#include "config/lines.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

ConfigLines::ConfigLines(plat::ConfigFile *f) : file(f), sizeAtOpen(f->left) {}

ConfigLines::~ConfigLines() { std::free(ahead); }

long long ConfigLines::ReadBlock(char *buf, size_t size, int *err) {
    const long long got = plat::ReadConfigFile(file, buf, size, err);
    if (got > 0) taken += got;
    return got;
}

bool ConfigLines::ReadAhead(size_t max) {
    if (ahead != nullptr || taken != 0) return false;  // only once, before the first line
    size_t room = 0;
    for (;;) {
        if (aheadSize == room) {
            if (room >= max) return false;  // larger than wanted: the rest comes from the file
            // Room for a large file at once: growing step by step would copy
            // what was read at each step.
            size_t grown = room == 0 ? 64 * 1024 : room * 4;
            if (grown > max) grown = max;
            char *bigger = static_cast<char *>(std::realloc(ahead, grown));
            if (bigger == nullptr) return false;
            ahead = bigger;
            room = grown;
        }
        // Meeting the end costs no read of the system (plat::ConfigFile).
        const long long got = ReadBlock(ahead + aheadSize, room - aheadSize, &aheadError);
        if (got < 0) {
            aheadFailed = true;
            return false;
        }
        if (got == 0) {
            aheadEnds = true;
            return true;
        }
        aheadSize += static_cast<size_t>(got);
    }
}

// Next: a line is copied a run at a time (up to its newline, the end of the
// block or the line's room), so reading a large file costs little more than
// the read itself.
bool ConfigLines::Next(char *line) {
    size_t n = 0;
    bool any = false, newline = false;
    holdsNul = false;
    cut = false;
    if (failed) return false;
    if (atLineStart) ++number;
    for (;;) {
        if (pos == len && aheadPos < aheadSize) {
            // The bytes read ahead first, a block at a time.
            len = aheadSize - aheadPos < sizeof block ? aheadSize - aheadPos : sizeof block;
            std::memcpy(block, ahead + aheadPos, len);
            aheadPos += len;
            pos = 0;
        }
        if (pos == len) {
            if (aheadPos == aheadSize && (aheadEnds || aheadFailed) && !atEnd && !failed) {
                // Where the read ahead stopped, reading the file itself
                // would have stopped too.
                if (aheadFailed) {
                    failed = true;
                    error = aheadError;
                    return false;
                }
                atEnd = true;
            }
            if (atEnd) break;
            const long long got = ReadBlock(block, sizeof block, &error);
            pos = len = 0;
            if (got < 0) {
                failed = true;
                return false;
            }
            if (got == 0) {
                atEnd = true;
                break;
            }
            len = static_cast<size_t>(got);
        }
        if (n == static_cast<size_t>(kLineMax)) {
            // A full line ends here when its newline follows; otherwise the
            // rest arrives as the next line.
            if (block[pos] == '\n') {
                ++pos;
                newline = true;
            } else {
                cut = true;
            }
            break;
        }
        const char *start = block + pos;
        size_t take = len - pos;
        if (take > static_cast<size_t>(kLineMax) - n) take = static_cast<size_t>(kLineMax) - n;
        const char *nl = static_cast<const char *>(std::memchr(start, '\n', take));
        const size_t run = nl != nullptr ? static_cast<size_t>(nl - start) : take;
        std::memcpy(line + n, start, run);
        if (run > 0) {
            any = true;
            if (std::memchr(start, '\0', run) != nullptr) holdsNul = true;
        }
        n += run;
        pos += run;
        if (nl != nullptr) {
            ++pos;
            any = newline = true;
            break;
        }
    }
    atLineStart = newline || !any;
    if (plat::kCrEndsConfigLine && newline && n > 0 && line[n - 1] == '\r') --n;
    line[n] = '\0';
    return any;
}
