// Test main: every test runs inside a private sandbox, so the exit's real
// fixed paths (/var/mqm, /tmp, /dev/log) are exercised without touching
// the host, and host names resolve through the tests' own hosts file.
#include <gtest/gtest.h>

#include <cstdio>

#include "sandbox.h"
#include "test_hosts.h"

int main(int argc, char **argv) {
    sandbox::Options options;
    options.privateDevLog = true;
    options.privateHosts = true;
    options.hostsFile = kTestHosts;
    std::string error;
    if (!sandbox::Enter(options, &error)) {
        std::fprintf(stderr, "cannot enter the test sandbox: %s\n", error.c_str());
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
