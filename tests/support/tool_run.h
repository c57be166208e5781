// Runs an administrator tool of the build tree as the administrator runs
// it, for the tests of the tools.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// The path of tools/<name> beside the test program's own build folder.
inline std::string BuiltTool(const char *name) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    std::string dir(self);
    return dir.substr(0, dir.rfind('/')) + "/../tools/" + name;
}

struct ToolResult {
    int status;       // the exit status, -1 when it did not exit
    std::string out;  // standard output and error together
};

// Runs "tool args" through the shell and collects what it prints.
inline ToolResult RunBuiltTool(const std::string &tool, const std::string &args) {
    ToolResult r{-1, ""};
    FILE *p = popen((tool + " " + args + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
