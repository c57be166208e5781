// Reuse of a kept interpretation: what a call must share with the call it
// was kept from, and what it may differ in.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/reuse.h"
#include "param_storage.h"
#include "ws_fixture.h"

namespace {

// A file large enough to be kept, whose interpretation reads the queue
// manager's and the channel's names, the exit reason (QMGR=, CHANNEL=,
// MAXCHL=) and the record version (ASC=).
std::string File() {
    std::string s = "QMGR=QM1;\nCHANNEL=APP1.*;\nMAXCHL=APP1.*;5;\nASC=Y;\nUserids=alice;\n";
    while (s.size() < kReuseMinBytes) s += "# " + std::string(78, '-') + "\n";
    return s;
}

class ReuseTest : public WorkStorageTest {
protected:
    void SetUp() override {
        WorkStorageTest::SetUp();
        DropKeptInterpretations();
        PrepareForParameters(ws.get(), dir.c_str());
        ws->call.lExitReason = MQXR_INIT_SEC;
        ws->call.lExitParmsVersion = 6;
        before = std::make_unique<WorkStorage>(*ws);
        // The interpretation as the parameter reader makes it, line by line.
        for (const std::string &line : Lines(text)) {
            std::vector<char> buf(line.begin(), line.end());
            buf.push_back('\0');
            if (buf[0] != '#') ProcessData(buf.data(), ws.get());
        }
        ASSERT_EQ(ws->set.lMaxChannelActive, 5);
        KeepInterpretation(text.data(), text.size(), *before, *ws, ReadResult::kGoOn);
        after = std::make_unique<WorkStorage>(*ws);
    }
    void TearDown() override { DropKeptInterpretations(); }

    static std::vector<std::string> Lines(const std::string &t) {
        std::vector<std::string> lines;
        for (size_t at = 0; at < t.size();) {
            size_t end = t.find('\n', at);
            if (end == std::string::npos) end = t.size();
            lines.push_back(t.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    // A call as before was, changed by how; whether it took the kept
    // interpretation.
    bool Reuses(const std::function<void(WorkStorage &)> &how, std::unique_ptr<WorkStorage> *call) {
        *call = std::make_unique<WorkStorage>(*before);
        how(**call);
        ReadResult rc = ReadResult::kRefused;
        return ReuseInterpretation(text.data(), text.size(), call->get(), &rc);
    }

    const std::string text = File();
    std::unique_ptr<WorkStorage> before, after;
};

// Fills a group with a byte no call leaves there.
template <typename Group> void Scramble(Group &g) { std::memset(static_cast<void *>(&g), 0x5A, sizeof g); }

// A call that differs from the kept one in every byte of the groups the
// reader neither reads nor writes takes the interpretation: the settings and
// the reader's state become those of the kept one's end, and those groups
// stay as the call brought them.
TEST_F(ReuseTest, OtherGroupsNeitherComparedNorCopied) {
    std::unique_ptr<WorkStorage> call;
    ASSERT_TRUE(Reuses(
        [](WorkStorage &w) {
            Scramble(w.conn);
            Scramble(w.found);
            Scramble(w.scratch);
            Scramble(w.log);
            Scramble(w.table);
            Scramble(w.os);
            w.call.pState = reinterpret_cast<ExitInstanceState *>(0x5A5A);
            std::memset(w.call.ScyData, 0x5A, sizeof w.call.ScyData - 1);
            std::memset(w.call.SecurityExitName, 0x5A, sizeof w.call.SecurityExitName - 1);
        },
        &call));
    EXPECT_EQ(std::memcmp(&call->set, &after->set, sizeof after->set), 0);
    EXPECT_EQ(call->read.bQMgrMatch, after->read.bQMgrMatch);
    EXPECT_EQ(call->read.bApply, after->read.bApply);
    auto scrambled = std::make_unique<WorkStorage>();
    Scramble(scrambled->conn);
    Scramble(scrambled->os);
    EXPECT_EQ(std::memcmp(&call->conn, &scrambled->conn, sizeof scrambled->conn), 0);
    EXPECT_EQ(std::memcmp(&call->os, &scrambled->os, sizeof scrambled->os), 0);
    EXPECT_EQ(call->call.pState, reinterpret_cast<ExitInstanceState *>(0x5A5A));
}

// A call that differs in anything the interpretation depends on is refused
// it and left untouched.
TEST_F(ReuseTest, RefusedWhenAnInputDiffers) {
    struct Case {
        const char *what;
        std::function<void(WorkStorage &)> how;
    };
    const Case cases[] = {
        {"queue manager", [](WorkStorage &w) { CopyText(w.call.QMgrName, sizeof w.call.QMgrName, "QM2"); }},
        {"channel", [](WorkStorage &w) { CopyText(w.call.ChannelName, sizeof w.call.ChannelName, "APP2.SVRCONN"); }},
        {"exit reason", [](WorkStorage &w) { w.call.lExitReason = MQXR_INIT; }},
        {"record version", [](WorkStorage &w) { w.call.lExitParmsVersion = 5; }},
        {"reader state", [](WorkStorage &w) { w.read.bApply = 0; }},
        {"trace level", [](WorkStorage &w) { w.set.lTraceLevel = 1; }},
        {"a setting", [](WorkStorage &w) { CopyText(w.set.Users, sizeof w.set.Users, "scyuser"); }},
        {"any byte of the settings", [](WorkStorage &w) { w.set.QMgrShortName[kShortNameSize - 1] = 'X'; }},
    };
    for (const Case &c : cases) {
        std::unique_ptr<WorkStorage> call;
        EXPECT_FALSE(Reuses(c.how, &call)) << c.what;
        std::unique_ptr<WorkStorage> unchanged = std::make_unique<WorkStorage>(*before);
        c.how(*unchanged);
        EXPECT_EQ(std::memcmp(call.get(), unchanged.get(), sizeof(WorkStorage)), 0) << c.what;
    }
    // Bytes after a name's terminator are no input.
    std::unique_ptr<WorkStorage> call;
    EXPECT_TRUE(Reuses([](WorkStorage &w) { w.call.QMgrName[kQNameSize - 1] = 'X'; }, &call));
}

// An interpretation that changed a group that is not applied is not kept.
TEST_F(ReuseTest, NotKeptWhenAnotherGroupChanged) {
    DropKeptInterpretations();
    WorkStorage *changed = after.get();
    CopyText(changed->conn.RemUID, sizeof changed->conn.RemUID, "mallory");
    KeepInterpretation(text.data(), text.size(), *before, *changed, ReadResult::kGoOn);
    std::unique_ptr<WorkStorage> call;
    EXPECT_FALSE(Reuses([](WorkStorage &) {}, &call));
}

}  // namespace
