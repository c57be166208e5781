// A work storage as one call of the exit would have it, with its log file
// in a private directory of the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "checks/checks.h"
#include "config/config.h"
#include "core/text.h"
#include "exit/exit.h"
#include "limit/limit.h"
#include "log/log.h"
#include "log/names.h"
#include "platform/platform.h"

inline std::string ReadAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

// The text part of a log line "date|time|  tid|text".
inline std::string TextOf(const std::string &line) {
    size_t p = 0;
    for (int i = 0; i < 3 && p != std::string::npos; ++i) p = line.find('|', p == 0 && i == 0 ? 0 : p + 1);
    return p == std::string::npos ? line : line.substr(p + 1);
}

// LogCapture: a sink that keeps the texts of a work storage's lines, as the
// exit formats them, in place of its log file and the system log.
class LogCapture : public LogSink {
public:
    void Line(int level, const char *text) override {
        levels.push_back(level);
        texts.emplace_back(text);
    }
    std::vector<int> levels;
    std::vector<std::string> texts;
};

class WorkStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ws = std::make_unique<WorkStorage>();
        InitEmerg(ws.get());
        dir = "/tmp/tsrn-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        mkdir(dir.c_str(), 0755);
        CopyText(ws->set.LogPath, sizeof ws->set.LogPath, (dir + "/").c_str());
        CopyText(ws->call.QMgrName, sizeof ws->call.QMgrName, "QM1");
        CopyText(ws->call.ChannelName, sizeof ws->call.ChannelName, "APP1.SVRCONN");
    }
    std::string LogFile() const { return dir + "/Tessaryn001.log"; }
    std::vector<std::string> Lines() const { return SplitLines(ReadAll(LogFile())); }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto &l : Lines()) t.push_back(TextOf(l));
        return t;
    }
    std::unique_ptr<WorkStorage> ws;
    std::string dir;
    static inline int counter = 0;
};
