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
    // Folders (relative paths) and symbolic links (relative path -> target)
    // to make there as well.
    std::vector<std::string> varMqmDirs;
    std::vector<std::pair<std::string, std::string>> varMqmLinks;
    // Bind a datagram socket of our own over /dev/log (for syslog tests).
    bool privateDevLog = false;
    // When set, host names resolve through this text alone, as the content
    // of /etc/hosts: a private hosts file, an nsswitch.conf whose hosts are
    // "files" only and an empty resolv.conf are bound over the host's, so a
    // lookup never reaches a name server.
    bool privateHosts = false;
    std::string hostsFile;
};

// Enters the sandbox. Must run while the process has a single thread.
// Returns false with a message in *error when the namespaces cannot be made.
bool Enter(const Options &options, std::string *error);

// Inside a private mount namespace: host names resolve through the text
// hosts alone (see Options::privateHosts), also where the root has no
// /etc/hosts or no nsswitch.conf. Enter calls it when privateHosts is set.
bool PrivateHosts(const std::string &hosts, std::string *error);

// Inside the sandbox: makes every mount but the private ones (/tmp,
// /var/mqm, /dev, /proc, /sys) read-only, in this mount namespace only.
// Returns the mounts that could not be made read-only.
std::vector<std::string> MakeHostReadOnly();

// True once Enter succeeded in this process.
bool Inside();

// The socket bound at /dev/log's place when privateDevLog was set, or -1.
int DevLogSocket();

// Starts a thread that reads the /dev/log socket as lines arrive, so that a
// caller logging many lines never blocks on a full socket. Call after
// Enter; with keep, TakeDevLogLines hands over what arrived so far,
// otherwise the lines are dropped.
void StartDevLogDrain(bool keep);
std::vector<std::string> TakeDevLogLines();

// Reads every regular file below dir (recursively) as relative path -> content.
bool ReadTree(const std::string &dir, std::vector<std::pair<std::string, std::string>> *out, std::string *error);

// Writes a file, creating its parent directories.
bool WriteFile(const std::string &path, const std::string &content);
// Reads a whole file; "" when it cannot be read.
std::string ReadFile(const std::string &path);

}  // namespace sandbox
