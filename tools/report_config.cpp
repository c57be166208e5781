#include "report_config.h"

#include <cstring>
#include <memory>

#include "config/config.h"
#include "config/lines.h"
#include "core/text.h"
#include "exit/exit.h"
#include "log/log.h"
#include "platform/platform.h"

namespace {

// The exit's messages while the file is read: not part of the report
// (tsrn-check reports them).
class Quiet : public LogSink {
public:
    void Line(int, const char *) override {}
};

// The last part of a path, after its last '/' (or '\' on Windows paths).
std::string BaseName(const std::string &path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// A work storage as an MQXR_INIT call on a server-connection channel
// prepares it, its messages going to sink.
void Prepare(WorkStorage *w, ExitInstanceState *state, LogSink *sink) {
    InitEmerg(w);
    ResetSettings(w);
    w->log.pLogSink = sink;
    w->call.lExitParmsVersion = 9;
    w->call.lExitReason = MQXR_INIT;
    w->read.bFirstReading = 1;
    w->set.lTraceLevel = 0;
    w->set.bUseIniFile = 1;
    w->call.pState = state;
    state->lMaxChannelActive = -1;
}

}  // namespace

bool ReadConfigRules(const std::string &path, std::vector<ConfigRule> *rules, std::string *error) {
    std::string file = path;
    plat::ConfigFile cf;
    int err = 0;
    char reason[128];
    bool opened = plat::OpenConfigFile(file.c_str(), &cf, &err);
    if (!opened && err == plat::kNotRegularFile) {
        // A folder (or another thing that is no file): its parameter file.
        file = path + "/" + TSRN_INI_NAME;
        opened = plat::OpenConfigFile(file.c_str(), &cf, &err);
    }
    if (!opened) {
        *error = file + ": cannot open: " + plat::ErrorText(err, reason, sizeof reason);
        return false;
    }
    auto ws = std::make_unique<WorkStorage>();
    auto state = std::make_unique<ExitInstanceState>();
    std::memset(state.get(), 0, sizeof *state);
    Quiet quiet;
    Prepare(ws.get(), state.get(), &quiet);
    ConfigLines in(&cf);
    char buf[kLineMax + 1];
    while (in.Next(buf)) {
        if (in.holdsNul || buf[0] == '\0' || buf[0] == '#') continue;
        // Every section in effect, and the lists empty before each line, so
        // that no section hides a rule and no count limit cuts the list.
        BeginParameterFile(ws.get());
        ws->set.lCONCount = ws->set.lSSLCount = 0;
        if (ProcessData(buf, ws.get()) == ReadResult::kRefused) continue;
        auto take = [&](const char *keyword, int count, const char (*list)[kRuleSize], int max) {
            for (int i = 0; i < count && i < max; ++i) {
                char text[kRuleSize];
                CopyField(text, sizeof text, list[i], kRuleSize, nullptr);
                rules->push_back({file, in.number, std::string(keyword) + text, text});
            }
        };
        take("CON=", ws->set.lCONCount, ws->set.CONList, kConListMax);
        take("SSL=", ws->set.lSSLCount, ws->set.SSLList, kSSLListMax);
    }
    plat::CloseConfigFile(&cf);
    if (in.failed) {
        *error = file + ": cannot read: " + plat::ErrorText(in.error, reason, sizeof reason);
        return false;
    }
    return true;
}

bool SameRule(const ConfigRule &rule, const std::string &file, long line, const std::string &text) {
    if (line != rule.line || BaseName(file) != BaseName(rule.file)) return false;
    // The exit ends a line at its first blank: what follows is no part of
    // the rule.
    const size_t from = text.find_first_not_of(' ');
    if (from == std::string::npos) return false;
    const std::string t = text.substr(from, text.find(' ', from) == std::string::npos
                                                ? std::string::npos
                                                : text.find(' ', from) - from);
    return t == rule.text || t == rule.stored;
}
