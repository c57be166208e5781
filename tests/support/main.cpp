// Test main: every test runs inside a private sandbox, so the exit's real
// fixed paths (/var/mqm, /tmp, /dev/log) are exercised without touching
// the host, and host names resolve through the tests' own hosts file.
#include <gtest/gtest.h>

#include <cstdio>

#include "sandbox.h"
#include "test_hosts.h"

namespace {

// A test that cannot run fails: a skip becomes a failure of the same test
// as it ends (end events reach this listener before the result printer),
// so no runner counts it as passed or as merely not run.
class SkipIsFailure : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &test) override {
        if (test.result() != nullptr && test.result()->Skipped())
            ADD_FAILURE() << "this test did not run, and a test that cannot run fails";
    }
};

}  // namespace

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
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipIsFailure);
    return RUN_ALL_TESTS();
}
