// Integration tests load the built module once per suite, as a channel
// agent does, and start every test from an empty private /var/mqm.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent.h"
#include "sandbox.h"

class ModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        module_ = tsrn_sim::Module::Load(TSRN_MODULE_PATH, &error).release();
        ASSERT_NE(module_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete module_;
        module_ = nullptr;
    }
    // Removes everything below /var/mqm (the sandbox's own).
    static void ClearVarMqm() {
        ASSERT_TRUE(sandbox::Inside());
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator("/var/mqm")) std::filesystem::remove_all(e.path(), ec);
    }
    // The files by which the exit finds queue manager QM1, whose exits
    // directory is /var/mqm/exits.
    static void WriteQM1() {
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/mqs.ini",
                                       "AllQueueManagers:\n   DefaultPrefix=/var/mqm\n"
                                       "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n"));
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n"));
    }
    // A file of the sandbox, written whole.
    static void Write(const std::string &path, const std::string &content) {
        ASSERT_TRUE(sandbox::WriteFile(path, content)) << path;
    }
    // The parameter file in QM1's exits directory.
    static void Ini(const std::string &content) { Write("/var/mqm/exits/Tessaryn.ini", content); }
    // The channel the tests' instances describe: from 10.1.2.3 (SCYDATA
    // "*" lets in any address); the log is watched from now on.
    void StartChannel(const char *channel = "CH", const char *remoteUser = "APP1", const char *scydata = "*") {
        ch = tsrn_sim::ChannelOptions();
        ch.channel = channel;
        ch.conname = "10.1.2.3(1414)";
        ch.remoteUser = remoteUser;
        ch.scydata = scydata;
        watch.Restart();
    }
    // A new instance of the channel ch describes.
    std::unique_ptr<tsrn_sim::Instance> NewInstance() {
        return std::unique_ptr<tsrn_sim::Instance>(new tsrn_sim::Instance(*module_, ch));
    }
    // The texts of the log lines added since watch was last restarted.
    std::vector<std::string> Texts() const { return watch.Texts(); }
    bool Logged(const std::string &part) const {
        for (const std::string &t : Texts())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

    static inline tsrn_sim::Module *module_ = nullptr;
    tsrn_sim::ChannelOptions ch;
    tsrn_sim::LogWatch watch;
};
