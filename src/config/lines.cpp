#include "config/lines.h"

#include "platform/platform.h"

ConfigLines::ConfigLines(std::FILE *stream) : f(stream), limit(plat::StreamSize(stream)) {}

bool ConfigLines::Next(char *line) {
    size_t n = 0;
    bool any = false, newline = false;
    holdsNul = false;
    cut = false;
    if (failed) return false;
    if (atLineStart) ++number;
    for (;;) {
        if (pos == len) {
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
        const char c = block[pos];
        if (c == '\n') {
            ++pos;
            any = newline = true;
            break;
        }
        if (n == static_cast<size_t>(kLineMax)) {  // the rest arrives as the next line
            cut = true;
            break;
        }
        line[n++] = c;
        ++pos;
        any = true;
        if (c == '\0') holdsNul = true;
    }
    atLineStart = newline || !any;
    if (plat::kWindows && newline && n > 0 && line[n - 1] == '\r') --n;
    line[n] = '\0';
    return any;
}
