#include "config/lines.h"

#include <cstring>

#include "platform/platform.h"

ConfigLines::ConfigLines(std::FILE *stream) : f(stream), limit(plat::StreamSize(stream)) {}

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
        if (pos == len) {
            // Once a read has met the end of the file, asking again would
            // only cost another read that finds nothing.
            if (!atEnd && len != 0 && std::feof(f)) atEnd = true;
            if (atEnd) break;
            size_t want = sizeof block;
            if (limit >= 0 && static_cast<unsigned long long>(limit - taken) < want)
                want = static_cast<size_t>(limit - taken);
            len = want > 0 ? std::fread(block, 1, want, f) : 0;
            taken += static_cast<long long>(len);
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
