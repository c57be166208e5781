// A private sandbox for running the exit away from the host's state: new
// mount and IPC namespaces (and a user namespace when not root), with
// tmpfs over /tmp and over /var/mqm, so the exit's fixed paths are real
// paths that nothing outside ever sees.
#pragma once

#include <string>
#include <vector>

namespace sandbox {

struct Options {
    // Files to place under /var/mqm once it is fresh: relative path -> content.
    std::vector<std::pair<std::string, std::string>> varMqmFiles;
    // Bind a datagram socket of our own over /dev/log (for syslog tests).
    bool privateDevLog = false;
};

// Enters the sandbox. Must run while the process has a single thread.
// Returns false with a message in *error when the namespaces cannot be made.
bool Enter(const Options &options, std::string *error);

// Inside the sandbox: makes every mount but the private ones (/tmp,
// /var/mqm, /dev, /proc, /sys) read-only, in this mount namespace only.
// Returns the mounts that could not be made read-only.
std::vector<std::string> MakeHostReadOnly();

// True once Enter succeeded in this process.
bool Inside();

// Path of the socket bound at /dev/log's place when privateDevLog was set
// (its file descriptor is returned by DevLogSocket).
int DevLogSocket();

// Reads every regular file below dir (recursively) as relative path -> content.
bool ReadTree(const std::string &dir, std::vector<std::pair<std::string, std::string>> *out, std::string *error);

// Writes a file, creating its parent directories.
bool WriteFile(const std::string &path, const std::string &content);
// Reads a whole file; "" when it cannot be read.
std::string ReadFile(const std::string &path);

}  // namespace sandbox
