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

#include <sys/mount.h>

#include "agent.h"
#include "strict_json.h"
#include "sandbox.h"
#include "sim_run.h"

namespace fs = std::filesystem;

namespace {

SimRun Sim(const std::vector<std::string> &args, bool stdoutOnly = false) { return RunSim(args, stdoutOnly, 0); }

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

TEST_F(CommandTest, McxpVersionTakesTheNameTheOtherToolsUse) {
    // ASC= is a tag of MQCXP versions above 5: below, the exit refuses it.
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini", std::string(kAnyAddress) + "ASC=Y;\n"));
    for (const char *name : {"--mqcxp-version", "--cxp-version"}) {
        SimRun r = Sim({"--config", cfg, "--user", "APP1", name, "5"});
        EXPECT_EQ(r.status, 1) << name << "\n" << r.out;
        EXPECT_TRUE(Has(r, "Unknown Tag [ASC=Y;]")) << name << "\n" << r.out;
        r = Sim({"--config", cfg, "--user", "APP1", std::string(name) + "=9"});
        EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
    }
    EXPECT_TRUE(Has(Sim({"--help"}), "  --mqcxp-version N")) << "--help names it";
    // The range tsrn-check and tsrn-table take: versions the exit can be
    // called with without refusing them as invalid.
    for (const char *v : {"0", "-5", "100"}) {
        SimRun r = Sim({"--config", cfg, "--user", "APP1", "--mqcxp-version", v});
        EXPECT_EQ(r.status, 2) << v << "\n" << r.out;
        EXPECT_TRUE(Has(r, std::string("--mqcxp-version needs a number from 1 to 99: ") + v)) << r.out;
    }
    EXPECT_EQ(Sim({"--config", cfg, "--user", "APP1", "--mqcxp-version", "99"}).status, 0);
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
                              ShellQuote(TSRN_SIM_PATH) + (host ? " --host-config" : " --config " + ShellQuote(cfg)) +
                              " --user APP1 --channel CH --scydata " + ShellQuote("*") + " 2>&1";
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

// Trying warn-only mode in dry runs: the audit records are kept apart from
// the log lines, so the records file is what the exit writes (and a replay
// reads), and the log holds only log lines; the JSON answer tells a
// decision that was only warned by its would-be refusal.
TEST_F(CommandTest, DryRunKeepsItsRecordsApartAndTellsAWarnedDecision) {
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini",
                                   std::string(kAnyAddress) + "AuditRecords=Y;\nWarnOnly=Y;\nUserids=APP1;\n"));
    const std::string log = "/tmp/tsrn-dry-run-w.log", records = "/tmp/tsrn-dry-run-w.jsonl";
    fs::remove(log);
    fs::remove(records);
    for (const char *user : {"APP1", "EVE"}) {
        SimRun r = Sim({"--config", cfg, "--user", user, "--dry-run-log", log, "--dry-run-records", records});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(Has(r, "lines kept in " + log + " and " + records)) << r.out;
    }
    std::istringstream logLines(sandbox::ReadFile(log)), recordLines(sandbox::ReadFile(records));
    size_t n = 0;
    for (std::string l; std::getline(logLines, l); ++n) EXPECT_NE(l[0], '{') << l;
    EXPECT_GE(n, 4u);
    n = 0;
    for (std::string l; std::getline(recordLines, l); ++n) {
        std::string why;
        EXPECT_TRUE(strict_json::Checker(l).Valid(&why)) << why << "\n" << l;
    }
    EXPECT_EQ(n, 6u) << sandbox::ReadFile(records);  // INIT_SEC, SEC_PARMS and TERM of each life
    SimRun replay = Sim({"--config", cfg, "--replay", records});
    EXPECT_EQ(replay.status, 0) << replay.out;
    EXPECT_TRUE(Has(replay, "\n2 unchanged, 0 changed\n")) << replay.out;

    SimRun j = Sim({"--config", cfg, "--user", "EVE", "--json"}, true);
    EXPECT_EQ(j.status, 0) << j.out;
    EXPECT_TRUE(Has(j, "\"decision\":{\"outcome\":\"accepted\",\"filter\":\"CheckUserId")) << j.out;
    EXPECT_TRUE(Has(j, "not in positive list [APP1,]\",")) << j.out;
    EXPECT_TRUE(Has(j, ",\"warned\":true},\"status\":0}")) << j.out;
    j = Sim({"--config", cfg, "--user", "APP1", "--json"}, true);
    EXPECT_TRUE(Has(j, "\"decision\":{\"outcome\":\"accepted\",\"filter\":null,\"line\":null,")) << j.out;
    EXPECT_TRUE(Has(j, ",\"warned\":false},\"status\":0}")) << j.out;
}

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
        // The module names the rule itself: a SCYDATA with no room for a
        // trace flag hides nothing.
        {"a SCYDATA with no room for a trace flag", {"--user", "mallory", "--scydata", std::string(31, '*')}, 1,
         {"decision  refused by CheckCONList (CON= rules)\n", "  rule    " + ini + ":2: CON=10.1.*;mallory;BLOCK;\n"}},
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

// The rule named is the one the module applied: the line of this queue
// manager's section, not the same rule text of another's; and with the
// short name in every log line (INCQMGR=Y) a CON= rule's MCA= still shows
// as the rule's choice, not the channel definition's.
TEST_F(CommandTest, DecisionNamesTheLineOfTheSectionInEffect) {
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini",
                                   "INCQMGR=Y;\n"
                                   "QMGR=QM2;\n"
                                   "CON=*;bob;MCA=OTHER;\n"
                                   "CON=*;*;BLOCK;\n"
                                   "QMGR=QM1;\n"
                                   "CON=*;bob;MCA=OTHER;\n"
                                   "CON=*;*;BLOCK;\n"));
    const std::string ini = cfg + "/exits/Tessaryn.ini";
    SimRun r = Sim({"--config", cfg, "--qmgr", "QM1", "--user", "bob", "--scydata", "*"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r, "  rule    " + ini + ":6: CON=*;bob;MCA=OTHER;\n")) << r.out;
    EXPECT_TRUE(Has(r, "  chosen by the CON= rule " + ini + ":6: CON=*;bob;MCA=OTHER;\n")) << r.out;
    r = Sim({"--config", cfg, "--qmgr", "QM1", "--user", "eve", "--scydata", "*"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r, "  rule    " + ini + ":7: CON=*;*;BLOCK;\n")) << r.out;
    EXPECT_FALSE(Has(r, ini + ":4:")) << r.out;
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

// ---- answers a machine reads, tables of cases, versions, chroots -------------------

namespace {

const char kRules[] =
    "# rules\n"
    "CON=10.1.*;mallory;BLOCK;\n"
    "CON=*;*;\n"
    "SSL=CN=pay-app-*,O=ACME*;MCA=CN(1,8);\n"
    "SSL=CN=*;BLOCK;\n";

// One JSON document on standard output: the decision with its filter, the
// rule's file, line and text, the MCA user short and long, and the calls
// with their responses; valid whatever bytes the run met.
TEST_F(CommandTest, JsonAnswerIsOneDocumentWithTheDecision) {
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini", kRules));
    const std::string ini = cfg + "/exits/Tessaryn.ini";
    const std::vector<std::string> base = {"--json", "--config", cfg, "--conname", "10.1.2.3(1414)", "--scydata", "*"};
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> parts;
    } cases[] = {
        {"a certificate mapped to an MCA user",
         {"--user", "bob", "--ssl-peer", "CN=pay-app-0042,OU=Payments,O=ACME Corp,C=DK", "--client-user", "bob",
          "--client-password", "s3cr3t-pw"},
         0,
         {"\"decision\":{\"outcome\":\"accepted\",\"filter\":null,\"line\":null,\"rules\":[{\"kind\":\"CON=\","
          "\"text\":\"CON=*;*;\",\"file\":\"" + ini + "\",\"line\":3,\"also_at\":[]},",
          "\"mca_user\":{\"runs_as\":\"pay-app-\",\"short\":\"NoBody\",\"long\":\"pay-app-\",\"chosen_by\":\"the SSL= rule ",
          "\"rule\":{\"kind\":\"SSL=\",\"text\":\"SSL=CN=pay-app-*,O=ACME*;MCA=CN(1,8);\",\"file\":\"" + ini +
              "\",\"line\":4,",
          "{\"reason\":\"SEC_PARMS\",\"reason_code\":29,\"skipped\":false,\"response\":\"MQXCC_OK\",\"response_code\":0,",
          "\"client_user\":\"bob\"", "\"status\":0}"}},
        {"a blocked user from the subnet",
         {"--user", "mallory"},
         1,
         {"\"decision\":{\"outcome\":\"refused\",\"filter\":\"CheckCONList (CON= rules)\",\"line\":\"Connection refused, "
          "CON was requested blocked\",\"rules\":[{\"kind\":\"CON=\",\"text\":\"CON=10.1.*;mallory;BLOCK;\",\"file\":\"" +
              ini + "\",\"line\":2,",
          "\"mca_user\":null", "{\"reason\":\"SEC_PARMS\",\"reason_code\":29,\"skipped\":true}", "\"status\":1}"}},
        // Bytes that are no UTF-8 reach the log lines; the document stays
        // valid and keeps them exactly beside.
        {"a user id that is no UTF-8", {"--user", "m\xff\xfe"}, 0, {"\"line_hex\":\"", "\"user_hex\":\"6dfffe\""}},
        {"several instances", {"--user", "bob", "--instances", "2"}, 0,
         {"\"decision\":{\"outcome\":\"accepted\"}", "\"outcome\":\"accepted\",\"user\":\"bob\""}},
        {"no decision", {"--sequence", "INIT,TERM"}, 2, {"\"decision\":{\"outcome\":\"none\"}", "\"status\":2}"}},
        {"a usage error", {"--bogus"}, 2, {"{\"tool\":\"tsrn-sim\",", "\"error\":\"unknown option --bogus\",\"status\":2}"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.args.begin(), c.args.end());
        SimRun r = Sim(args, true);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
        EXPECT_TRUE(strict_json::Valid(r.out)) << c.name << "\n" << r.out;
        for (const std::string &p : c.parts) EXPECT_TRUE(Has(r, p)) << c.name << ": no " << p << "\n" << r.out;
        EXPECT_FALSE(Has(r, "s3cr3t-pw")) << c.name;
    }
    SimRun v = Sim({"--json", "--version"}, true);
    EXPECT_TRUE(strict_json::Valid(v.out)) << v.out;
}

// A table of connections with the verdicts (and users) they expect, played
// in one run: each mismatch with the decision made instead, then the
// count; status 0 only when every case is as expected.
TEST_F(CommandTest, CasesFilePlaysEveryCaseAndTellsEachMismatch) {
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini", kRules));
    const std::string ini = cfg + "/exits/Tessaryn.ini";
    const std::string file = "/tmp/tsrn-cases.txt";
    ASSERT_TRUE(sandbox::WriteFile(file,
                                   "# expect   the connection\n"
                                   "accept     --user bob\n"
                                   "\n"
                                   "refuse     --user mallory\r\n"
                                   "accept=pay-app-  --user bob --ssl-peer 'CN=pay-app-0042,OU=Payments,O=ACME Corp,C=DK'"
                                   " --client-user bob --client-password x\n"
                                   "accept=svc1 --user bob --mca-user appsvc\n"
                                   "refuse     --user bob --conname \"10.2.0.9\"\n"
                                   "   # an indented comment\n"
                                   "accept     --user mallory --channel OTHER\n"));
    SimRun r = Sim({"--config", cfg, "--conname", "10.1.2.3", "--scydata", "*", "--cases", file});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r, file + ":6: expected accept as svc1, got accepted as appsvc\ndecision  accepted\n")) << r.out;
    EXPECT_TRUE(Has(r, file + ":7: expected refuse, got accepted as bob\ndecision  accepted\n  rule    " + ini +
                           ":3: CON=*;*;\n"))
        << r.out;
    EXPECT_TRUE(Has(r, file + ":9: expected accept, got refused\ndecision  refused by CheckCONList (CON= rules)\n"
                           "  line    Connection refused, CON was requested blocked\n  rule    " + ini +
                           ":2: CON=10.1.*;mallory;BLOCK;\n"))
        << r.out;
    EXPECT_TRUE(Has(r, "\n3 passed, 3 failed\n")) << r.out;
    for (const char *passing : {":2:", ":4:", ":5:"}) EXPECT_FALSE(Has(r, file + passing)) << passing << "\n" << r.out;

    SimRun j = Sim({"--json", "--config", cfg, "--conname", "10.1.2.3", "--scydata", "*", "--cases", file}, true);
    EXPECT_EQ(j.status, 1) << j.out;
    EXPECT_TRUE(strict_json::Valid(j.out)) << j.out;
    EXPECT_TRUE(Has(j, "{\"line\":6,\"expect\":\"accept\",\"expect_user\":\"svc1\",")) << j.out;
    EXPECT_TRUE(Has(j, "\"outcome\":\"accepted\",\"user\":\"appsvc\",\"passed\":false,\"mismatch\":\"expected accept as "
                       "svc1, got accepted as appsvc\"")) << j.out;
    EXPECT_TRUE(Has(j, "\"passed\":3,\"failed\":3,\"status\":1}")) << j.out;

    // Every case as expected: status 0.
    ASSERT_TRUE(sandbox::WriteFile(file, "accept --user bob\nrefuse --user mallory\n"));
    r = Sim({"--config", cfg, "--conname", "10.1.2.3", "--scydata", "*", "--cases", file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r, "\n2 passed, 0 failed\n")) << r.out;
    EXPECT_FALSE(Has(r, "decision")) << r.out;
}

TEST_F(CommandTest, CasesFileErrorsNameTheirLine) {
    const std::string file = "/tmp/tsrn-cases.txt";
    const struct {
        std::string content;
        std::string message;
    } cases[] = {
        {"accept --user bob\nallow --user bob\n", file + ":2: \"allow\" is no expectation"},
        {"refuse --ssl-peer 'CN=x\n", file + ":1: a quote (') is not closed"},
        {"refuse --user bob --config /tmp\n", file + ":1: --config holds for the whole run"},
        {"refuse --colour blue\n", file + ":1: unknown option --colour"},
        {"refuse --channel " + std::string(21, 'C') + "\n", file + ":1: --channel holds 21 characters"},
        {"refuse --instances\n", file + ":1: --instances needs a value"},
        {"# nothing but a comment\n", "the cases file " + file + " holds no case"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(sandbox::WriteFile(file, c.content));
        SimRun r = Sim({"--config", cfg, "--cases", file});
        EXPECT_EQ(r.status, 2) << c.content << "\n" << r.out;
        EXPECT_TRUE(Has(r, c.message)) << c.content << "\n" << r.out;
        EXPECT_FALSE(Has(r, "passed")) << r.out;
    }
    const std::string fifo = "/tmp/tsrn-cases.fifo";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    SimRun r = Sim({"--config", cfg, "--cases", fifo});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(Has(r, "is not a regular file")) << r.out;
}

// The version a module file names, read as the test reads it.
std::string VersionMark(const std::string &module) {
    const std::string bytes = sandbox::ReadFile(module), mark = "@(#)Tessaryn ";
    const size_t at = bytes.find(mark);
    if (at == std::string::npos) return "";
    return bytes.substr(at + mark.size(), bytes.find('\0', at) - at - mark.size());
}

// Installed, the module lies under /var/mqm, which the sandbox covers: its
// version is read before. --version names the module --module gives.
TEST_F(CommandTest, ModuleVersionIsTheNamedModulesEvenUnderVarMqm) {
    const std::string version = VersionMark(TSRN_MODULE_PATH);
    ASSERT_FALSE(version.empty());
    const std::string installed = "/var/mqm/exits64/Tessaryn";
    fs::create_directories("/var/mqm/exits64");
    fs::copy_file(TSRN_MODULE_PATH, installed, fs::copy_options::overwrite_existing);
    SimRun r = Sim({"--module", installed, "--config", cfg, "--user", "APP1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r, "module   " + installed + " (Tessaryn " + version + ")\n")) << r.out;

    // Another build's module, told by its own mark.
    std::string other = sandbox::ReadFile(TSRN_MODULE_PATH);
    const size_t at = other.find("@(#)Tessaryn " + version);
    ASSERT_NE(at, std::string::npos);
    other.replace(at + 13, version.size(), std::string(version.size(), '9'));
    ASSERT_TRUE(sandbox::WriteFile("/tmp/tsrn-other/Tessaryn", other));
    const std::string nines(version.size(), '9');
    for (const auto &args : std::vector<std::vector<std::string>>{{"--module", "/tmp/tsrn-other/Tessaryn", "--version"},
                                                                  {"--version", "--module=/tmp/tsrn-other/Tessaryn"}}) {
        r = Sim(args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(Has(r, "module   /tmp/tsrn-other/Tessaryn (Tessaryn " + nines + ")\n")) << r.out;
    }
    r = Sim({"--module", "/tmp/tsrn-none/Tessaryn", "--version"});
    EXPECT_EQ(r.status, 2) << r.out;
}

// In a chroot of a plain folder, / is no mount point and the sandbox's
// mounts could not be kept private: the run stops saying what to do, and
// done so, it runs. (The chroot is made here, of binds of this root.)
TEST_F(CommandTest, InAChrootOfAPlainFolderTheRunSaysWhatToDo) {
    ASSERT_EQ(geteuid(), 0u) << "making a chroot needs root";
    const std::string root = "/tmp/tsrn-chroot";
    umount2(root.c_str(), MNT_DETACH);
    fs::remove_all(root);
    std::vector<std::string> bound;
    for (const char *top : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/etc", "/work", TSRN_SOURCE_DIR}) {
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(top, ec);
        const std::string at = root + top;
        if (ec || !fs::exists(st) || fs::exists(fs::symlink_status(at, ec))) continue;
        fs::create_directories(fs::path(at).parent_path());
        if (fs::is_symlink(st)) {
            fs::create_symlink(fs::read_symlink(top), at);
            continue;
        }
        fs::create_directories(at);
        ASSERT_EQ(mount(top, at.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0) << top;
        bound.push_back(at);
    }
    for (const char *d : {"/proc", "/dev", "/tmp", "/var"}) fs::create_directories(root + d);
    // A chroot has its /proc as a rule (a sanitizer's start-up reads it).
    ASSERT_EQ(mount("proc", (root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr), 0);
    bound.push_back(root + "/proc");
    ASSERT_TRUE(sandbox::WriteFile(root + cfg + "/exits/Tessaryn.ini", kAnyAddress));
    ASSERT_TRUE(sandbox::WriteFile(root + cfg + "/mqs.ini", kMqsIni));
    ASSERT_TRUE(sandbox::WriteFile(root + cfg + "/qmgrs/QM1/qm.ini", kQmIni));
    auto inChroot = [&] {
        SimRun r;
        // A leak check at the exit of a process that has made its PID
        // namespace cannot stop its threads (a sanitizer build would spin).
        const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 chroot " + ShellQuote(root) + " " + ShellQuote(TSRN_SIM_PATH) + " --config " + ShellQuote(cfg) +
                                " --user APP1 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        const int st = p == nullptr ? -1 : pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    };
    SimRun r = inChroot();
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(Has(r, "the root directory is not a mount point")) << r.out;
    EXPECT_TRUE(Has(r, "mount --bind DIR DIR; chroot DIR")) << r.out;
    // As told: the folder bound onto itself.
    ASSERT_EQ(mount(root.c_str(), root.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0);
    r = inChroot();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r, "\naccepted as user APP1\n")) << r.out;
    umount2(root.c_str(), MNT_DETACH);
    for (auto it = bound.rbegin(); it != bound.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

}  // namespace
