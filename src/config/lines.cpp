#include "config/lines.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

ConfigLines::ConfigLines(std::FILE *stream) : f(stream), limit(plat::StreamSize(stream)) {}

ConfigLines::~ConfigLines() { std::free(ahead); }

// ReadBlock: the next bytes of the stream into buf (at most size), within
// the size the file had at the start; 0 at the end or on a failed read
// (ferror tells which).
size_t ConfigLines::ReadBlock(char *buf, size_t size) {
    size_t want = size;
    if (limit >= 0 && static_cast<unsigned long long>(limit - taken) < want) want = static_cast<size_t>(limit - taken);
    const size_t got = want > 0 ? std::fread(buf, 1, want, f) : 0;
    taken += static_cast<long long>(got);
    return got;
}

bool ConfigLines::ReadAhead(size_t max) {
    if (ahead != nullptr || taken != 0) return false;  // only once, before the first line
    size_t room = 0;
    for (;;) {
        if (aheadSize == room) {
            if (room >= max) return false;  // larger than wanted: the rest comes from the stream
            // Room for a large file at once: growing step by step would copy
            // what was read at each step.
            size_t grown = room == 0 ? 64 * 1024 : room * 4;
            if (grown > max) grown = max;
            char *bigger = static_cast<char *>(std::realloc(ahead, grown));
            if (bigger == nullptr) return false;
            ahead = bigger;
            room = grown;
        }
        // Once a read has met the end of the file, asking again would only
        // cost another read that finds nothing.
        if (aheadSize > 0 && std::feof(f)) {
            aheadEnds = true;
            return true;
        }
        const size_t got = ReadBlock(ahead + aheadSize, room - aheadSize);
        if (got == 0) {
            if (std::ferror(f) != 0) {
                aheadFailed = true;
                aheadError = plat::StreamError();
                return false;
            }
            aheadEnds = true;
            return true;
        }
        aheadSize += got;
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
                // Where the read ahead stopped, the stream's own reading
                // would have stopped too.
                if (aheadFailed) {
                    failed = true;
                    error = aheadError;
                    return false;
                }
                atEnd = true;
            }
            // Once a read has met the end of the file, asking again would
            // only cost another read that finds nothing.
            if (!atEnd && len != 0 && std::feof(f)) atEnd = true;
            if (atEnd) break;
            len = ReadBlock(block, sizeof block);
            pos = 0;
            if (len == 0) {
                if (std::ferror(f) != 0) {
                    failed = true;
                    error = plat::StreamError();
                    return false;
                }
                atEnd = true;
                break;
            }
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
    if (plat::kWindows && newline && n > 0 && line[n - 1] == '\r') --n;
    line[n] = '\0';
    return any;
}
