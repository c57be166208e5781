// Every fuzz target starts inside a private sandbox: fresh /tmp and
// /var/mqm, private IPC, a private /dev whose /dev/log is a socket of our
// own (drained and dropped, so lines an input routes to the system log never
// reach the host's), host names that resolve through a hosts file of its own
// and nothing else (an input's host-name patterns never reach a name
// server), and every other mount read-only, so inputs that name
// log paths or files can change nothing on the host. Corpus folders
// named on the command line are copied into the sandbox's /tmp first (the
// fuzzer adds its finds there; the repository's seeds stay as they are).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sandbox.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    std::vector<std::pair<int, std::vector<std::pair<std::string, std::string>>>> corpora;
    for (int i = 1; i < *argc; ++i) {
        struct stat st;
        const char *arg = (*argv)[i];
        if (arg[0] == '-' || stat(arg, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        std::vector<std::pair<std::string, std::string>> files;
        std::string error;
        if (sandbox::ReadTree(arg, &files, &error)) corpora.emplace_back(i, std::move(files));
    }
    sandbox::Options options;
    options.privateDevLog = true;
    options.privateHosts = true;
    options.hostsFile = "127.0.0.1 localhost\n10.1.2.3 peer.tsrn.test peer\n10.5.6.7 dual.tsrn.test\n"
                        "2001:db8::7 dual.tsrn.test\n2001:db8::a two6.tsrn.test\n2001:db8:0:1::b two6.tsrn.test\n";
    std::string error;
    if (!sandbox::Enter(options, &error)) {
        std::fprintf(stderr, "fuzz: cannot enter the sandbox: %s\n", error.c_str());
        std::exit(2);
    }
    if (!sandbox::MakeHostReadOnly().empty()) {
        std::fprintf(stderr, "fuzz: cannot make the host read-only\n");
        std::exit(2);
    }
    // A full socket would block the next syslog call: read and drop.
    sandbox::StartDevLogDrain(false);
    for (auto &c : corpora) {
        std::string dir = "/tmp/corpus" + std::to_string(c.first);
        mkdir(dir.c_str(), 0755);
        for (const auto &f : c.second) sandbox::WriteFile(dir + "/" + f.first, f.second);
        (*argv)[c.first] = strdup(dir.c_str());
    }
    return 0;
}
