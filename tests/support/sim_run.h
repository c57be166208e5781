// Runs the built tsrn-sim as an administrator runs it, for the tests of the
// simulator's commands.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

// The mqs.ini and qm.ini of a configuration folder a run is given: QM1 with
// its exits directories.
inline constexpr char kMqsIni[] =
    "AllQueueManagers:\n   DefaultPrefix=/var/mqm\n"
    "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n";
inline constexpr char kQmIni[] = "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n   ExitsDefaultPath64=/var/mqm/exits64\n";

struct SimRun {
    int status = -1;
    std::string out;
};

// A word for the shell, quoted so that it stays one word whatever it holds.
inline std::string ShellQuote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// RunSim: tsrn-sim with args; what it prints on standard error is taken too
// unless stdoutOnly (a JSON answer is standard output alone). With
// timeoutSeconds above 0 a run that takes longer is ended.
inline SimRun RunSim(const std::vector<std::string> &args, bool stdoutOnly, int timeoutSeconds) {
    std::string cmd = timeoutSeconds > 0 ? "timeout " + std::to_string(timeoutSeconds) + " " : "";
    cmd += ShellQuote(TSRN_SIM_PATH);
    for (const std::string &a : args) cmd += " " + ShellQuote(a);
    cmd += stdoutOnly ? " 2>/dev/null" : " 2>&1";
    SimRun r;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline bool Has(const SimRun &r, const std::string &part) { return r.out.find(part) != std::string::npos; }
