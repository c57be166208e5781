// The tsrn-sim command as an administrator runs it: its exit status, what it
// prints, and that a run leaves the (here: the test's own) /var/mqm alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agent.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

struct SimRun {
    int status = -1;
    std::string out;
};

std::string Quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

SimRun Sim(const std::vector<std::string> &args) {
    std::string cmd = Quote(TSRN_SIM_PATH);
    for (const std::string &a : args) cmd += " " + Quote(a);
    cmd += " 2>&1";
    SimRun r;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

bool Has(const SimRun &r, const std::string &part) { return r.out.find(part) != std::string::npos; }

const char kMqsIni[] =
    "AllQueueManagers:\n   DefaultPrefix=/var/mqm\n"
    "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n";
const char kQmIni[] = "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n   ExitsDefaultPath64=/var/mqm/exits64\n";
// The runs below come from any address unless SCYDATA names patterns.
const char kAnyAddress[] = "Patterns=*;\n";

class CommandTest : public ::testing::Test {
protected:
    // A configuration folder of our own, and the test's /var/mqm standing in
    // for a queue manager host with a production log.
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(cfg, ec);
        ASSERT_TRUE(sandbox::WriteFile(cfg + "/mqs.ini", kMqsIni));
        ASSERT_TRUE(sandbox::WriteFile(cfg + "/qmgrs/QM1/qm.ini", kQmIni));
        ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini", std::string(kAnyAddress) + "# command tests\n"));
        for (const auto &e : fs::directory_iterator("/var/mqm")) fs::remove_all(e.path(), ec);
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/mqs.ini", kMqsIni));
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini", kQmIni));
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", std::string(kAnyAddress) + "# the host's own\n"));
        ASSERT_TRUE(sandbox::WriteFile(kProductionLog, kProductionLine));
    }
    // Whatever the command did, the host's log is as it was.
    void TearDown() override { EXPECT_EQ(sandbox::ReadFile(kProductionLog), kProductionLine); }

    const std::string cfg = "/tmp/tsrn-sim-cfg";
    static constexpr const char *kProductionLog = "/var/mqm/exits/Tessaryn001.log";
    static constexpr const char *kProductionLine = "2026-01-01|00:00:00|    1|production line\n";
};

TEST_F(CommandTest, AcceptedRunExitsZeroAndShowsCallsLogAndVerdict) {
    SimRun r = Sim({"--config", cfg, "--channel", "CH", "--conname", "10.1.2.3(1414)", "--user", "APP1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r, "  INIT       MQXCC_OK (0)")) << r.out;
    EXPECT_TRUE(Has(r, "  SEC_PARMS  MQXCC_OK (0)")) << r.out;
    EXPECT_TRUE(Has(r, "|Connection accepted, Channel [CH] ConName [10.1.2.3] Flags [IQNiL=0] User [APP1]")) << r.out;
    EXPECT_TRUE(Has(r, "|Channel closed [CH] Connection Name [10.1.2.3]")) << r.out;
    EXPECT_TRUE(Has(r, "\naccepted as user APP1\n")) << r.out;
    EXPECT_FALSE(Has(r, "production line")) << "only the lines of this run";
}

TEST_F(CommandTest, RefusedRunsExitOne) {
    struct Case {
        std::vector<std::string> args;
        const char *line;
    } cases[] = {
        {{"--scydata", "abc"}, "Errors SCYDATA specification - Connection refused for Channel [TSRN.SVRCONN]"},
        {{"--sequence", "INIT,RETRY,TERM"}, "error - unsupported exit reason"},
        {{"--exit-id", "12"}, "ERROR!! - Unexpected invocation.  ExitId=[12]"},
        {{"--qmgr", "QM9"}, nullptr},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--config", cfg});
        SimRun r = Sim(args);
        EXPECT_EQ(r.status, 1) << c.args[0] << "\n" << r.out;
        EXPECT_TRUE(Has(r, "\nrefused\n")) << r.out;
        if (c.line) {
            EXPECT_TRUE(Has(r, c.line)) << r.out;
        }
    }
    // The shipped example refuses a broken SCYDATA just the same.
    SimRun r = Sim({"--scydata", "abc"});
    EXPECT_EQ(r.status, 1) << r.out;
}

TEST_F(CommandTest, ShippedExampleGivesAVerdict) {
    SimRun r = Sim({"--user", "APP1"});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.out;
    EXPECT_TRUE(Has(r, r.status == 0 ? "\naccepted as user APP1\n" : "\nrefused\n")) << r.out;
    EXPECT_TRUE(Has(r, "examples/mqm")) << r.out;
}

// The shipped example says who it lets in and who it keeps out: its
// comments, its lists and examples/README.md. Those claims are read from
// the files and played through the module on the example itself.
TEST_F(CommandTest, ShippedExampleDoesWhatItsTextsSay) {
    const std::string root = TSRN_SOURCE_DIR;
    const std::string ini = sandbox::ReadFile(root + "/examples/mqm/exits/Tessaryn.ini");
    const std::string readme = sandbox::ReadFile(root + "/examples/README.md");
    ASSERT_FALSE(ini.empty());
    ASSERT_FALSE(readme.empty());

    // The values of a tag's lines, from the line that opens a section on.
    auto values = [&](const std::string &from, const std::string &tag) {
        std::vector<std::string> out;
        size_t at = from.empty() ? 0 : ini.find("\n" + from + "\n");
        if (at == std::string::npos) return out;
        const size_t end = from.empty() ? ini.find("\nQMGR=") : ini.find("\nCHANNEL=", at + 1);
        std::stringstream lines(ini.substr(at, end == std::string::npos ? std::string::npos : end - at));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind(tag, 0) != 0) continue;
            std::string list = line.substr(tag.size(), line.find(';') - tag.size());
            std::stringstream items(list);
            std::string item;
            while (std::getline(items, item, ',')) out.push_back(item);
        }
        return out;
    };
    const std::vector<std::string> allowed = values("CHANNEL=APP1.SVRCONN;", "Userids=");
    const std::vector<std::string> blocked = values("", "BlockUsers=");
    const std::vector<std::string> patterns = values("CHANNEL=APP1.SVRCONN;", "Patterns=");
    ASSERT_FALSE(allowed.empty());
    ASSERT_FALSE(blocked.empty());
    ASSERT_EQ(patterns.size(), 1u);
    ASSERT_NE(ini.find("\nBlockMqmUsers=Y;"), std::string::npos);
    ASSERT_NE(ini.find("\nAllowBlankUserID=N;"), std::string::npos);
    // An address of the channel's pattern (10.1.* gives 10.1.2.3) and one
    // outside it.
    std::string inside = patterns[0];
    const long dots = std::count(inside.begin(), inside.end(), '.');
    inside.replace(inside.find('*'), 1, dots == 3 ? "3" : dots == 2 ? "2.3" : "1.2.3");
    const std::string outside = "172.16.0.1";

    // The README's sample session and the user it says is refused.
    ASSERT_NE(readme.find("(`APP1.SVRCONN` from " + inside + ", remote user `" + allowed[0] + "`) is\naccepted"),
              std::string::npos)
        << readme;
    for (const std::string &b : blocked)
        EXPECT_NE(readme.find("user `" + b + "` is refused"), std::string::npos) << b;

    auto play = [&](const std::string &user, const std::string &conname) {
        return Sim({"--channel", "APP1.SVRCONN", "--conname", conname + "(1414)", "--user", user});
    };
    for (const std::string &u : allowed) {
        SimRun r = play(u, inside);
        EXPECT_EQ(r.status, 0) << u << "\n" << r.out;
        EXPECT_TRUE(Has(r, "\naccepted as user " + u + "\n")) << r.out;
        EXPECT_EQ(play(u, outside).status, 1) << u << " from " << outside;
    }
    for (const std::string &u : blocked) EXPECT_EQ(play(u, inside).status, 1) << u;
    for (const std::string &u : {std::string("mqm"), std::string(""), std::string("bob")})
        EXPECT_EQ(play(u, inside).status, 1) << "[" << u << "]";
}

TEST_F(CommandTest, UsageAndSetUpErrorsExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--channel"},
        {"--instances", "0"},
        {"--instances", "x"},
        {"--sequence", "INIT,BOGUS,TERM"},
        {"--type", "PIGEON"},
        {"--cd-version", "7x"},
        {"--module", "/nonexistent/Tessaryn"},
        {"--config", "/nonexistent"},
        {"--config", "/tmp", "--host-config"},
        // Values the channel definition cannot hold would reach the exit cut.
        {"--channel", std::string(21, 'C')},
        {"--scydata", "10.1.*,10.2.*,10.3.*,10.4.*,10.5.*;"},
        // The dry run never writes where the exit's own logs are.
        {"--dry-run-log", "/var/mqm/exits/../exits/Tessaryn001.log"},
        // Nothing refused, but nothing decided either.
        {"--sequence", "INIT,TERM"},
    };
    for (const auto &args : cases) {
        SimRun r = Sim(args);
        EXPECT_EQ(r.status, 2) << args[0] << "\n" << r.out;
        EXPECT_FALSE(Has(r, "accepted as")) << r.out;
    }
    SimRun help = Sim({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Has(help, "usage: tsrn-sim")) << help.out;
    EXPECT_TRUE(Has(help, "--host-config")) << help.out;
}

// Lines go wherever the configuration sends them, and all are shown: a log
// with another extension, and system-log lines however many (the socket is
// read while the run goes on, so the exit never blocks on it).
TEST_F(CommandTest, EveryLineTheRunWritesIsShown) {
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini", std::string(kAnyAddress) + "LogExt=txt;\n"));
    SimRun r = Sim({"--config", cfg, "--user", "APP1", "--channel", "CH"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r, "lines added to /var/mqm/exits/Tessaryn001.txt")) << r.out;

    ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini", std::string(kAnyAddress) + "# command tests\n"));
    r = Sim({"--config", cfg, "--user", "APP1", "--scydata", "*;-w-d", "--instances", "20"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r, "syslog   lines the exit sent (kept private):")) << r.out;
    EXPECT_TRUE(Has(r, "instance 20: accepted as user APP1")) << r.out;
}

TEST_F(CommandTest, PasswordIsNeverShown) {
    SimRun r = Sim({"--config", cfg, "--user", "APP1", "--client-user", "bob", "--client-password", "s3cr3t-pw",
                 "--scydata", "*;-d8"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(Has(r, "s3cr3t-pw")) << r.out;
    EXPECT_TRUE(Has(r, "client-password ***")) << r.out;
}

TEST_F(CommandTest, InstancesAndSequencesAsAsked) {
    SimRun r = Sim({"--config", cfg, "--user", "APP1", "--instances", "3", "--sequence", "11,INIT_SEC,mqxr_term"});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char *v : {"instance 1: accepted as user APP1", "instance 3: accepted as user APP1"})
        EXPECT_TRUE(Has(r, v)) << r.out;
    EXPECT_FALSE(Has(r, "SEC_PARMS")) << r.out;

    // An MCA user of the channel is who the agent runs as.
    r = Sim({"--config", cfg, "--user", "APP1", "--mca-user", "SVC1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r, "accepted as user SVC1")) << r.out;
}

TEST_F(CommandTest, TermAloneGivesNoVerdictAndVersionsAreShown) {
    SimRun r = Sim({"--config", cfg, "--sequence", "TERM"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(Has(r, "no decision: the sequence has no INIT_SEC or SEC_MSG call")) << r.out;
    EXPECT_FALSE(Has(r, "refused")) << r.out;

    r = Sim({"--version"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r, "tsrn-sim 3.00\n")) << r.out;
    EXPECT_TRUE(Has(r, std::string("module   ") + TSRN_MODULE_PATH + " (Tessaryn 3.00)")) << r.out;
    r = Sim({"--config", cfg, "--user", "APP1"});
    EXPECT_TRUE(Has(r, " (Tessaryn 3.00)\nconfig")) << r.out;
}

TEST_F(CommandTest, DryRunLogAtAPipeStopsTheRunAtOnce) {
    const std::string fifo = "/tmp/tsrn-dry-run.fifo";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    SimRun r = Sim({"--config", cfg, "--user", "APP1", "--dry-run-log", fifo});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(Has(r, "--dry-run-log " + fifo + " is not a regular file")) << r.out;
    // With a reader waiting at the other end too.
    FILE *reader = popen(("exec 3<>" + fifo + "; sleep 5").c_str(), "r");
    r = Sim({"--config", cfg, "--user", "APP1", "--dry-run-log", fifo});
    EXPECT_EQ(r.status, 2) << r.out;
    if (reader != nullptr) pclose(reader);
}

// Where this sandbox's /proc is read-only, a run inside it could not write
// there anyway; so the runs below stand on a host whose /proc is writable
// and that has a host name of its own (a mount and UTS namespace of a
// shell), and the configuration aims at that host.
TEST_F(CommandTest, AConfigurationCannotWriteOutsideThePrivateTrees) {
    ASSERT_EQ(geteuid(), 0u) << "a writable /proc to aim at needs root";
    const std::string escape = "/tmp/tsrn-escape";
    fs::remove_all(escape);
    fs::create_directories(escape);
    const struct {
        const char *name;
        std::string ini;
    } attacks[] = {
        {"the host name", "LogPath=/proc/sys/kernel/;\nNoLogFileName=Y;\nLogCycle=N;\nLogExt=/hostname;\n"},
        {"another process's root", "LogPath=/proc/1/root" + escape + "/;\n"},
        {"a kernel setting", "LogPath=/proc/sys/kernel/;\nLogFileName=domainname;\nLogCycle=N;\nLogExt=x;\n"},
    };
    for (const auto &a : attacks) {
        for (bool host : {false, true}) {
            ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini", a.ini));
            ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", a.ini));
            std::string cmd = "unshare --mount --uts --propagation private sh -c '"
                              "mount -t proc proc /proc && hostname tsrn-host && "
                              "echo probe > /proc/sys/kernel/domainname && "
                              "\"$0\" \"$@\"; echo \"after: $(hostname) $(cat /proc/sys/kernel/domainname)\"' " +
                              Quote(TSRN_SIM_PATH) + (host ? " --host-config" : " --config " + Quote(cfg)) +
                              " --user APP1 --channel CH --scydata " + Quote("*") + " 2>&1";
            SimRun r;
            FILE *p = popen(cmd.c_str(), "r");
            ASSERT_NE(p, nullptr);
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
            pclose(p);
            const std::string what = std::string(a.name) + (host ? " (--host-config)" : " (--config)");
            EXPECT_TRUE(Has(r, "accepted as user APP1")) << what << "\n" << r.out;
            EXPECT_TRUE(Has(r, "after: tsrn-host probe\n")) << what << "\n" << r.out;
            EXPECT_TRUE(Has(r, "Tessaryn failed to open the specified logfile")) << what << "\n" << r.out;
            EXPECT_TRUE(fs::is_empty(escape)) << what << "\n" << r.out;
        }
    }
}

TEST_F(CommandTest, HostConfigDryRunReadsTheHostButNeverWritesItsLog) {
    // The "host" is the test's own /var/mqm: the dry run reads it and adds
    // its lines to a log of its own (TearDown checks the host's log).
    SimRun r = Sim({"--host-config", "--user", "APP1", "--channel", "CH"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r, "copies of this host's /var/mqm configuration")) << r.out;
    EXPECT_TRUE(Has(r, "|Connection accepted, Channel [CH]")) << r.out;
    EXPECT_FALSE(Has(r, "production line")) << r.out;

    // The dry run's lines can be kept in a log of its own.
    const std::string dry = "/tmp/tsrn-dry-run.log";
    fs::remove(dry);
    r = Sim({"--host-config", "--user", "APP1", "--channel", "CH", "--dry-run-log", dry});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string kept = sandbox::ReadFile(dry);
    EXPECT_NE(kept.find("|Connection accepted, Channel [CH]"), std::string::npos) << kept;
    EXPECT_NE(kept.find("|Channel closed [CH]"), std::string::npos) << kept;

    // A host whose queue manager is not in its mqs.ini refuses there too.
    r = Sim({"--host-config", "--qmgr", "QM9"});
    EXPECT_EQ(r.status, 1) << r.out;

    // The host's files as they are: a parameter file that is a link to a
    // missing file refuses as on the host; a pipe that cannot be copied
    // stops the dry run.
    fs::remove("/var/mqm/exits/Tessaryn.ini");
    fs::create_symlink("/var/mqm/gone/Tessaryn.ini", "/var/mqm/exits/Tessaryn.ini");
    r = Sim({"--host-config", "--user", "APP1", "--channel", "CH"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r, "Reason: Symbolic link to a missing file")) << r.out;
    ASSERT_EQ(mkfifo("/var/mqm/exits/pipe", 0644), 0);
    r = Sim({"--host-config", "--user", "APP1", "--channel", "CH"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(Has(r, "cannot reproduce /var/mqm/exits/pipe")) << r.out;
    fs::remove("/var/mqm/exits/pipe");
    fs::remove("/var/mqm/qmgrs/QM1/qm.ini");
    ASSERT_EQ(mkfifo("/var/mqm/qmgrs/QM1/qm.ini", 0644), 0);
    r = Sim({"--host-config", "--user", "APP1", "--channel", "CH"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(Has(r, "cannot reproduce /var/mqm/qmgrs/QM1/qm.ini")) << r.out;

    // No mqs.ini: not a queue manager's host.
    fs::remove("/var/mqm/mqs.ini");
    r = Sim({"--host-config"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(Has(r, "not a queue manager's host")) << r.out;
}

}  // namespace

// ---- the decision: who gets in, as whom, and which rule said so --------------------

TEST_F(CommandTest, DecisionNamesTheRuleTheFilterAndTheMcaUser) {
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini",
                                   "# rules\n"
                                   "CON=10.1.*;mallory;BLOCK;\n"
                                   "CON=*;*;\n"
                                   "SSL=CN=pay-app-*,O=ACME*;MCA=CN(1,8);\n"
                                   "SSL=CN=*;BLOCK;\n"));
    const std::string ini = cfg + "/exits/Tessaryn.ini";
    const std::vector<std::string> base = {"--config", cfg, "--conname", "10.1.2.3(1414)", "--scydata", "*"};
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;  // lines the decision shows
    } cases[] = {
        {"a blocked user from the subnet", {"--user", "mallory"}, 1,
         {"decision  refused by CheckCONList (CON= rules)\n", "  line    Connection refused, CON was requested blocked\n",
          "  rule    " + ini + ":2: CON=10.1.*;mallory;BLOCK;\n"}},
        {"a certificate mapped to an MCA user",
         {"--user", "bob", "--ssl-peer", "CN=pay-app-0042,OU=Payments,O=ACME Corp,C=DK", "--client-user", "bob",
          "--client-password", "pw"},
         0,
         {"decision  accepted\n", "  rule    " + ini + ":3: CON=*;*;\n",
          "  runs as pay-app- (short MCA user id \"NoBody\", long \"pay-app-\")\n",
          "  chosen by the SSL= rule " + ini + ":4: SSL=CN=pay-app-*,O=ACME*;MCA=CN(1,8);\n"}},
        {"a certificate no rule maps", {"--user", "bob", "--ssl-peer", "CN=other,O=ACME"}, 1,
         {"decision  refused by CheckSSLList (SSL= rules)\n", "  line    Connection refused, CN requested blocked\n",
          "  rule    " + ini + ":5: SSL=CN=*;BLOCK;\n"}},
        {"no rule sets the MCA user", {"--user", "bob", "--mca-user", "appsvc"}, 0,
         {"  runs as appsvc (short MCA user id \"appsvc\", long \"appsvc\")\n", "  chosen by the channel definition\n"}},
        {"a trace in SCYDATA is used as it is", {"--user", "mallory", "--scydata", "*-d1"}, 1,
         {"  rule    " + ini + ":2: CON=10.1.*;mallory;BLOCK;\n"}},
        {"no room for the trace flag", {"--user", "mallory", "--scydata", std::string(31, '*')}, 1,
         {"decision  refused by CheckCONList (CON= rules)\n", "  rule    not shown: the SCYDATA has no room"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.args.begin(), c.args.end());
        SimRun r = Sim(args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
        for (const std::string &l : c.lines) EXPECT_TRUE(Has(r, l)) << c.name << ": no " << l << "\n" << r.out;
        // The replay's trace lines are not shown.
        EXPECT_FALSE(Has(r, "CheckCONList() Entered") && c.args.back() != "*-d1") << c.name;
    }
}

TEST_F(CommandTest, DecisionOfTheClientsSecurityParameters) {
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini", "USESECPARMS=Y;\n"));
    SimRun r = Sim({"--config", cfg, "--user", "bob", "--mca-user", "appsvc", "--client-user", "carol",
                    "--client-password", "pw", "--scydata", "*"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r, "  runs as carol (short MCA user id \"appsvc\", long \"carol\")\n")) << r.out;
    EXPECT_TRUE(Has(r, "  chosen by the client's security parameters (USESECPARMS=Y)\n")) << r.out;
}

namespace {

// A limited channel's count in the run's own channel table, around each
// instance's start and end; an unlimited channel shows none.
TEST_F(CommandTest, ShowsALimitedChannelsCountAroundEachInstance) {
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini", std::string(kAnyAddress) + "MAXCHL=CH;1;\n"));
    SimRun r = Sim({"--config", cfg, "--channel", "CH", "--conname", "10.1.2.3", "--user", "APP1", "--instances", "2"});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string first = "instance 1\n  INIT       MQXCC_OK (0) response2 0\n      channel table: active none -> 1\n";
    const std::string second =
        "instance 2\n  INIT       MQXCC_SUPPRESS_FUNCTION (-1) response2 0\n      channel table: active 1 -> 2\n";
    EXPECT_TRUE(Has(r, first)) << r.out;
    EXPECT_TRUE(Has(r, second)) << r.out;
    EXPECT_TRUE(Has(r, "  TERM       MQXCC_OK (0) response2 0\n      channel table: active 1 -> 0\n")) << r.out;
    r = Sim({"--config", cfg, "--channel", "OTHER", "--conname", "10.1.2.3", "--user", "APP1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(Has(r, "channel table:")) << r.out;
}

}  // namespace
