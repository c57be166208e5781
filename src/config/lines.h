// Line reading of the configuration files, the same on every platform.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// The longest line the readers take; a longer one arrives as several.
constexpr int kLineMax = 399;

// ConfigLines: the lines of one open configuration file, read in blocks.
//
// A line is at most kLineMax characters; one trailing newline is removed,
// and on Windows a carriage return before it, as a text-mode read would do.
// Every other byte is passed on unchanged: a Ctrl-Z is no end of file, and
// a NUL byte is reported (holdsNul) instead of silently hiding the rest of
// its line. The file gives only the bytes it held when it was opened (see
// plat::ConfigFile), so a read always ends, even of a file that grows as it
// is read (one the exit's own log lines go into). The file stays the
// caller's to close.
struct ConfigLines {
    // A reader of a file just opened, nothing read from it yet.
    explicit ConfigLines(plat::ConfigFile *file);
    ~ConfigLines();
    ConfigLines(const ConfigLines &) = delete;
    ConfigLines &operator=(const ConfigLines &) = delete;

    // Reads the file ahead into memory, at most max bytes; Next then hands
    // on the lines from there first and goes on with the file (or stops
    // where the read ahead met the end or a failed read), so the lines are
    // the same as without it. True when the whole file is in memory
    // (ahead, aheadSize); false when it is larger than max, a read failed,
    // or memory ran short.
    bool ReadAhead(size_t max);

    // The next bytes of the file into buf (at most size): their number, 0
    // at the end, or -1 when the read failed (the system's code in *err).
    long long ReadBlock(char *buf, size_t size, int *err);

    // The next line into line (kLineMax + 1 bytes, always terminated);
    // false at the end of the file or once a read failed (failed, with
    // the system's code in error): a line a failed read cut short is never
    // handed on.
    bool Next(char *line);

    plat::ConfigFile *file;
    long number = 0;        // the file line the last line belongs to, from 1
    bool holdsNul = false;  // the last line held a NUL byte
    bool cut = false;       // the last line was cut at kLineMax; its rest comes next
    bool failed = false;    // a read failed
    int error = 0;          // the error code of that read
    bool atLineStart = true;
    bool atEnd = false;
    long long sizeAtOpen;   // the bytes the file held when it was opened
    long long taken = 0;    // the bytes read from the file so far
    size_t pos = 0, len = 0;
    char *ahead = nullptr;   // the bytes read ahead (malloc), aheadSize of them
    size_t aheadSize = 0;
    size_t aheadPos = 0;     // how far Next has taken them
    bool aheadEnds = false;  // the read ahead met the end of the file ...
    bool aheadFailed = false;  // ... or a failed read, with its code in aheadError
    int aheadError = 0;
    char block[4096];
};
