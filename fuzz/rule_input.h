// Reading a fuzz input for the rule filters: a flag byte, then texts
// separated by '\n'. Every text the filters read lives in a heap block of
// exactly its own size, so a read past it is caught.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/text.h"
#include "param_storage.h"

struct RuleInput {
    uint8_t flags = 0;
    std::vector<std::string> texts;

    RuleInput(const uint8_t *data, size_t size) {
        if (size == 0) return;
        flags = data[0];
        std::string cur;
        for (size_t i = 1; i < size; ++i) {
            if (data[i] == '\n') {
                texts.push_back(cur);
                cur.clear();
            } else {
                cur += static_cast<char>(data[i]);
            }
        }
        texts.push_back(cur);
    }
    // The i-th text, "" past the last.
    const std::string &Text(size_t i) const {
        static const std::string none;
        return i < texts.size() ? texts[i] : none;
    }
};

// A text in a block of exactly its length (not terminated).
struct Exact {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    explicit Exact(const std::string &s) : bytes(new char[s.size() ? s.size() : 1]), size(s.size()) {
        if (size) std::memcpy(bytes.get(), s.data(), size);
    }
};

// A work storage for one decision call, its log in a private folder.
inline std::unique_ptr<WorkStorage> DecisionStorage(uint8_t flags, ExitInstanceState *state) {
    std::unique_ptr<WorkStorage> ws(new WorkStorage());
    PrepareForParameters(ws.get(), "/tmp/tsrn-fuzz");
    ws->call.lExitParmsVersion = 9;
    ws->call.lExitReason = MQXR_INIT_SEC;
    ws->set.lTraceLevel = (flags & 3) == 3 ? 8 : (flags & 1) ? 3 : (flags & 2) ? 2 : 0;
    // The log of every run goes to one file: removed every so often, so
    // the sandbox's /tmp stays small.
    static unsigned runs = 0;
    if (++runs % 256 == 0) unlink("/tmp/tsrn-fuzz/Tessaryn001.log");
    ws->set.bQuiet = (flags >> 2) & 1;
    ws->set.bUseridAnyCase = (flags >> 3) & 1;
    ws->set.bAllowBlankUserID = (flags >> 4) & 1;
    ws->set.bRespectMCA = (flags >> 5) & 1;
    ws->set.bAllowSelfSigned = (flags >> 6) & 1;
    std::memset(state, 0, sizeof *state);
    ws->call.pState = state;
    return ws;
}

// A rule stored as the configuration stores it when the line is accepted
// (through ProcessData), or, with raw, written straight into the list, cut
// to the entry, as damaged storage might hold it.
inline void StoreRule(WorkStorage *ws, const char *keyword, const std::string &rule, bool raw, char (*list)[kRuleSize],
                      int *count, int max) {
    if (raw) {
        if (*count >= max) return;
        CopyField(list[*count], kRuleSize, rule.data(), rule.size(), nullptr);
        ++*count;
        return;
    }
    std::string line = std::string(keyword) + rule;
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    ProcessData(buf.data(), ws);
}
