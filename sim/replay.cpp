// Replay of recorded decisions through the loaded module.
#include "replay.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "decision.h"
#include "json.h"
#include "report.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tsrn_sim {

namespace {

namespace fs = std::filesystem;

// The exit reasons as the records' reader numbers them.
constexpr int kReasonInit = MQXR_INIT, kReasonSecMsg = MQXR_SEC_MSG, kReasonInitSec = MQXR_INIT_SEC;

// The most examples of records not replayed kept to be shown.
constexpr size_t kExamplesCap = 10;

// A record's text for a terminal: control characters and invalid bytes
// as \xNN.
std::string Shown(std::string_view bytes) { return json::EscapeText(bytes); }

// A blank-padded id as the records give it: without trailing blanks.
std::string Trim(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

// ---- one run ---------------------------------------------------------------------

// What one life of an instance left: whether each call answered
// MQXCC_OK, the MCA user ids, and the log lines the life added.
struct Played {
    bool accepted = false;
    std::string shortMca, longMca;
    bool longHanded = false;
    std::string verdict;  // the module's verdict of the decision call
    std::vector<std::string> texts;
};

// PlayLife: one instance's life as an agent lives it: MQXR_INIT, the
// decision call (reason), MQXR_SEC_PARMS, MQXR_TERM; after a refusal
// straight to MQXR_TERM.
Played PlayLife(const Module &module, const ChannelOptions &ch, MQLONG reason, const ReplaySetup &setup) {
    Played p;
    std::unique_ptr<LogWatch> own;
    if (setup.log == nullptr) own.reset(new LogWatch(setup.logDirs, setup.logTrees));
    {
        Instance in(module, ch);
        bool ok = in.Call(MQXR_INIT).response == MQXCC_OK;
        if (ok) {
            const CallOutcome decided = in.Call(reason);
            ok = decided.response == MQXCC_OK;
            p.verdict = decided.verdict;
        }
        if (ok) {
            p.shortMca = in.ShortMCAUser();
            ok = in.Call(MQXR_SEC_PARMS).response == MQXCC_OK;
            // The long id points into the exit's storage until MQXR_TERM.
            p.longMca = in.LongMCAUser();
            p.longHanded = ch.hasClient && !in.LongMCAUserIsClients();
        }
        p.accepted = ok;
        in.Call(MQXR_TERM);
    }
    const std::vector<LogLine> lines = setup.log != nullptr ? setup.log->Take() : own->Lines();
    for (const LogLine &l : lines) p.texts.push_back(l.text);
    return p;
}

}  // namespace

// DecisionOfRun: the decision of one life of ch through module, as the
// module's verdict of the decision call tells it.
RunDecision DecisionOfRun(const Module &module, const ChannelOptions &ch, MQLONG reason, const ReplaySetup &setup) {
    const Played p = PlayLife(module, ch, reason, setup);
    RunDecision d;
    d.outcome = p.accepted ? "accepted" : "refused";
    ModuleVerdict v;
    const bool haveVerdict = ParseVerdict(p.verdict, &v);
    // A call warn-only mode let through is answered as accepted; only its
    // verdict tells it from one that was.
    if (p.accepted && haveVerdict && v.outcome == "warned") d.outcome = "warned";
    if (d.outcome != "accepted") {
        d.filter = FilterShown(haveVerdict ? v.filter : "");
        if (haveVerdict && !v.lines.empty()) d.line = v.lines.front();
        // No line in the verdict: the module's last line says what it met.
        if (d.line.empty() && !p.texts.empty()) d.line = p.texts.back();
    }
    if (haveVerdict) {
        const VerdictRule *r = v.hasRule ? &v.rule : v.hasMcaRule ? &v.mcaRule : nullptr;
        if (r != nullptr) {
            d.ruleFile = ShownFile(r->file, setup.shownRoot);
            d.ruleLine = r->line;
            d.ruleText = r->text;
        }
    }
    d.shortMca = Trim(p.shortMca);
    d.longMca = p.longMca;
    d.longHanded = p.longHanded;
    d.texts = p.texts;
    return d;
}

namespace {

// ---- a record as a decision to replay -------------------------------------------

// The longest text each field of the channel's records holds; a longer
// recorded value cannot have come from those records.
struct FieldRoom {
    const char *name;
    std::string_view report::Record::*field;
    size_t room;
};
const FieldRoom kRooms[] = {
    {"channel", &report::Record::channel, 20},       {"qmgr", &report::Record::qmgr, 48},
    {"conname", &report::Record::conname, 264},      {"scydata", &report::Record::scydata, 32},
    {"partner", &report::Record::partner, 48},       {"remote_user", &report::Record::remoteUser, 12},
    {"definition_mca_user", &report::Record::definitionMcaUser, 12},
};

// The fields without which a decision cannot be played again.
const FieldRoom kNeeded[] = {
    {"qmgr", &report::Record::qmgr, 0},       {"channel", &report::Record::channel, 0},
    {"channel_type", &report::Record::channelType, 0}, {"conname", &report::Record::conname, 0},
    {"scydata", &report::Record::scydata, 0},
};

bool Held(std::string_view v) { return v.data() != nullptr; }

// What a record is to the replay.
enum class Kind { kDecision, kApart, kNoDecision };

// Classify: a decision to replay (its channel in *ch, its exit reason in
// *reason), one counted apart (*cause says why), or no decision at all
// (an instance counted in, an MCA user handed, a close).
Kind Classify(const report::Record &r, const std::string &qmgr, ChannelOptions *ch, MQLONG *reason,
              std::string *cause) {
    const bool decides = r.reason == kReasonInitSec || r.reason == kReasonSecMsg;
    if (r.outcome == "closed" || (!decides && r.outcome == "accepted")) return Kind::kNoDecision;
    if (r.reason == kReasonInit) {
        *cause = "a limit check at MQXR_INIT (its answer depends on the instances running then)";
        return Kind::kApart;
    }
    if (!decides) {
        *cause = "a refusal at no decision call";
        return Kind::kApart;
    }
    for (const FieldRoom &f : kNeeded)
        if (!Held(r.*f.field)) {
            *cause = std::string("no ") + f.name;
            return Kind::kApart;
        }
    if (!r.hasFap) {
        *cause = "no fap";
        return Kind::kApart;
    }
    if (r.qmgr != qmgr) {
        *cause = "of another queue manager than " + Shown(qmgr);
        return Kind::kApart;
    }
    for (const FieldRoom &f : kRooms)
        if ((r.*f.field).size() > f.room) {
            *cause = std::string("a ") + f.name + " longer than the channel's records hold";
            return Kind::kApart;
        }
    MQLONG type = 0;
    if (!ParseChannelType(std::string(r.channelType), &type)) {
        *cause = "a channel_type of no known kind";
        return Kind::kApart;
    }
    if (r.fap < INT32_MIN || r.fap > INT32_MAX) {
        *cause = "a fap that is no MQLONG";
        return Kind::kApart;
    }
    ch->qmgr = std::string(r.qmgr);
    ch->channel = std::string(r.channel);
    ch->channelType = type;
    ch->conname = std::string(r.conname);
    ch->scydata = std::string(r.scydata);
    ch->remoteUser = std::string(r.remoteUser);
    ch->mcaUser = std::string(r.definitionMcaUser);
    ch->partner = std::string(r.partner);
    ch->fapLevel = static_cast<MQLONG>(r.fap);
    ch->hasSslPeer = !r.sslPeer.empty();
    ch->sslPeer = std::string(r.sslPeer);
    ch->hasSslIssuer = !r.sslIssuer.empty();
    ch->sslIssuer = std::string(r.sslIssuer);
    // The security parameters' user id; the password is never recorded,
    // and the exit does not read it.
    ch->hasClient = Held(r.clientUser);
    ch->clientUser = std::string(r.clientUser);
    ch->clientPassword.clear();
    *reason = static_cast<MQLONG>(r.reason);
    return Kind::kDecision;
}

// The recorded decision in the terms of a run: a recorded "warned" is a
// refusal (what warn-only mode is for); where no MCA user was chosen the
// channel definition's stands.
struct Before {
    bool refused = false;
    std::string outcome, shortMca, longMca, filter, ruleFile, ruleText;
    bool hasLong = false;
    long ruleLine = 0;
    bool hasRule = false;
};

Before RecordedDecision(const report::Record &r) {
    Before b;
    b.outcome = std::string(r.outcome);
    b.refused = r.outcome != "accepted";
    b.shortMca = Trim(r.hasMcaUser && Held(r.mcaShort) ? r.mcaShort : r.definitionMcaUser);
    b.hasLong = r.hasMcaUser && !r.mcaLong.empty();
    b.longMca = std::string(r.mcaLong);
    b.filter = std::string(r.filter);
    b.hasRule = r.hasRule;
    b.ruleFile = std::string(r.ruleFile);
    b.ruleLine = r.ruleLine;
    b.ruleText = std::string(r.ruleText);
    return b;
}

// Whether the run decides otherwise than the record: the outcome (warned
// and refused alike), or for a connection accepted both times the MCA
// user: the channel definition's id, and the long one where the run was
// handed one and the record names one.
bool Differs(const Before &b, const RunDecision &d) {
    const bool refused = d.outcome != "accepted";
    if (refused != b.refused) return true;
    if (refused) return false;
    if (b.shortMca != d.shortMca) return true;
    if (d.longHanded && d.longMca != (b.hasLong ? b.longMca : b.shortMca)) return true;
    return false;
}

// ---- the answer ---------------------------------------------------------------------

// An MCA user for the text answer.
std::string McaText(const std::string &shortId, const std::string &longId, bool hasLong) {
    std::string t = shortId.empty() ? "(blank)" : Shown(shortId);
    if (hasLong && longId != shortId) t += " (long " + (longId.empty() ? std::string("(blank)") : Shown(longId)) + ")";
    return t;
}

std::string RuleText(const std::string &file, long line, const std::string &text) {
    if (text.empty()) return "";
    const std::string at = file.empty() ? "(in no file the replay can read)" : Shown(file) + ":" + std::to_string(line);
    return at + " " + Shown(text);
}

// A JSON object put together field by field; every string goes through
// json::AppendField, so the document stays valid whatever bytes it holds.
class Obj {
public:
    Obj &Str(const char *name, std::string_view value) {
        Sep();
        json::AppendField(out_, name, value);
        return *this;
    }
    Obj &Num(const char *name, long long value) { return Raw(name, std::to_string(value)); }
    Obj &Raw(const char *name, const std::string &value) {
        Sep();
        out_.append("\"").append(name).append("\":").append(value);
        return *this;
    }
    std::string Done() const { return out_ + "}"; }

private:
    void Sep() {
        if (out_.size() > 1) out_ += ',';
    }
    std::string out_ = "{";
};

std::string RuleJson(const std::string &file, long line, const std::string &text) {
    if (text.empty()) return "null";
    Obj o;
    if (file.empty()) o.Raw("file", "null").Raw("line", "null");
    else o.Str("file", file).Num("line", line);
    return o.Str("text", text).Done();
}

std::string McaJson(const std::string &shortId, const std::string &longId, bool hasLong) {
    Obj o;
    o.Str("short", shortId);
    if (hasLong) o.Str("long", longId); else o.Raw("long", "null");
    return o.Done();
}

}  // namespace

LifeLog::LifeLog(std::vector<std::string> dirs, std::vector<std::string> trees, bool drop)
    : near_(new LogWatch({}, {})), full_(std::move(dirs), std::move(trees)), drop_(drop) {}

std::vector<LogLine> LifeLog::Take() {
    std::vector<LogLine> lines = near_->Take();
    if (!lines.empty()) {
        Drop(lines);
        return lines;
    }
    // Nothing where the lines went so far: a look at every tree, leaving
    // out the files of the near folders, which hold nothing new.
    bool more = false;
    for (LogLine &l : full_.Take()) {
        const std::string dir = fs::path(l.file).parent_path().string();
        const bool near = fs::path(l.file).extension() == ".log";
        if (near && std::find(nearDirs_.begin(), nearDirs_.end(), dir) != nearDirs_.end()) continue;
        if (near && std::find(nearDirs_.begin(), nearDirs_.end(), dir) == nearDirs_.end()) {
            nearDirs_.push_back(dir);
            more = true;
        }
        lines.push_back(std::move(l));
    }
    if (more) near_.reset(new LogWatch(nearDirs_, {}));
    Drop(lines);
    return lines;
}

// Once the lives since the last drop have logged 64 KiB (well below the
// smallest size at which the exit cycles its log), removes the log files
// of those lines and the audit records beside them; the watches then
// start again from what is left.
void LifeLog::Drop(const std::vector<LogLine> &lines) {
    if (!drop_) return;
    for (const LogLine &l : lines) {
        taken_ += l.line.size() + 1;
        if (std::find(files_.begin(), files_.end(), l.file) == files_.end()) files_.push_back(l.file);
    }
    if (taken_ < kDropAfter) return;
    taken_ = 0;
    std::vector<std::string> done;
    done.swap(files_);
    for (const std::string &name : done) {
        fs::path file = name;
        const std::string ext = file.extension().string();
        if (ext != ".log" && ext != ".jsonl") continue;  // never a key file or a configuration
        std::error_code ec;
        fs::remove(file, ec);
        fs::remove(file.replace_extension(".jsonl"), ec);
    }
    near_->Restart();
    full_.Restart();
}

std::string ReplayRefusedOption(const std::vector<std::string> &words) {
    static const char *const kValued[] = {"--replay", "--config", "--module", "--qmgr", "--log-dir"};
    static const char *const kFlags[] = {"--json", "--host-config", "--help", "-h", "--version"};
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (w.empty() || w[0] != '-') continue;  // a further file of records
        const std::string name = w.substr(0, w.find('='));
        const bool valued = std::find_if(std::begin(kValued), std::end(kValued),
                                         [&](const char *o) { return name == o; }) != std::end(kValued);
        if (valued) {
            if (name == w) ++i;  // its value is the next word
            continue;
        }
        if (std::find_if(std::begin(kFlags), std::end(kFlags), [&](const char *o) { return w == o; }) != std::end(kFlags))
            continue;
        return json::EscapeText(name) + " has no meaning with --replay: each record gives its channel and connection";
    }
    return "";
}

Replay::Replay() = default;

Replay::~Replay() {
    for (auto &f : files_) std::fclose(f.second);
}

bool Replay::Open(const std::vector<std::string> &files, std::string *error) {
    for (const std::string &name : files) {
        std::FILE *f = nullptr;
#if defined(_WIN32)
        std::error_code ec;
        if (fs::is_regular_file(name, ec)) f = std::fopen(name.c_str(), "rb");
        if (f == nullptr) {
            *error = "cannot read the records " + name + (fs::exists(name, ec) ? "" : ": not there");
            return false;
        }
#else
        const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            *error = "cannot read the records " + name + ": " + std::strerror(errno);
            return false;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            *error = "the records " + name + " are not a regular file";
            return false;
        }
        f = fdopen(fd, "rb");
        if (f == nullptr) {
            close(fd);
            *error = "cannot read the records " + name + ": " + std::strerror(errno);
            return false;
        }
#endif
        files_.emplace_back(name, f);
    }
    return true;
}

int Replay::Run(const Module &module, const ReplaySetup &setup, bool json, std::FILE *out) {
    counts_ = ReplayCounts();
    LifeLog log(setup.logDirs, setup.logTrees, setup.dropLogs);
    ReplaySetup kept = setup;
    kept.log = &log;
    bool firstChange = true;
    if (json) {
        Obj head;
        head.Str("tool", "tsrn-sim").Str("version", setup.toolVersion);
        head.Raw("module", Obj().Str("path", module.path()).Str("version", setup.moduleVersion).Done());
        head.Str("config", setup.where).Str("qmgr", setup.qmgr);
        std::string names = "[";
        for (const auto &f : files_) {
            if (names.size() > 1) names += ',';
            json::AppendString(names, f.first);
        }
        head.Raw("files", names + "]");
        std::string text = head.Done();
        text.pop_back();  // the changes follow as they are found
        std::fprintf(out, "%s,\"changes\":[", text.c_str());
    } else {
        std::fprintf(out, "module   %s (Tessaryn %s)\n", Shown(module.path()).c_str(), setup.moduleVersion.c_str());
        std::fprintf(out, "config   %s\n", Shown(setup.where).c_str());
        std::fprintf(out, "replay   %zu file%s of records, the decisions of queue manager %s\n", files_.size(),
                     files_.size() == 1 ? "" : "s", Shown(setup.qmgr).c_str());
    }

    // Every line of a file, as it is read.
    class Lines : public report::LineSink {
    public:
        Lines(Replay &replay, const Module &module, const ReplaySetup &setup, bool json, std::FILE *out,
              bool &firstChange)
            : replay_(replay), module_(module), setup_(setup), json_(json), out_(out), firstChange_(firstChange) {}
        std::string file;

        void Line(char *line, size_t size, uint64_t number) override {
            if (size > 0 && line[size - 1] == '\r') --size;
            if (size == 0) return;  // an empty line holds no record
            report::Record r;
            const char *why = nullptr;
            if (!report::ReadRecord(line, size, &r, &why)) {
                Apart(number, std::string("a malformed line (") + why + ")");
                return;
            }
            ChannelOptions ch;
            MQLONG reason = 0;
            std::string cause;
            switch (Classify(r, setup_.qmgr, &ch, &reason, &cause)) {
                case Kind::kNoDecision: ++replay_.counts_.noDecision; return;
                case Kind::kApart: Apart(number, cause); return;
                case Kind::kDecision: break;
            }
            const Before before = RecordedDecision(r);
            RunDecision now = DecisionOfRun(module_, ch, reason, setup_);
            if (!Differs(before, now)) {
                ++replay_.counts_.unchanged;
                return;
            }
            ++replay_.counts_.changed;
            Tell(r, number, before, now);
        }
        void Overlong(uint64_t number) override { Apart(number, "a malformed line (a line over 64 KiB)"); }

    private:
        void Apart(uint64_t number, const std::string &cause) {
            ReplayCounts &c = replay_.counts_;
            ++c.notReplayed;
            ++c.notReplayedBy[cause];
            if (c.examples.size() < kExamplesCap)
                c.examples.push_back(file + ":" + std::to_string(number) + ": " + cause);
        }

        void Tell(const report::Record &r, uint64_t number, const Before &b, const RunDecision &d) {
            const bool accepted = d.outcome == "accepted";
            if (json_) {
                Obj o;
                o.Str("file", file).Num("line", static_cast<long long>(number)).Str("time", r.time);
                if (Held(r.host)) o.Str("host", r.host);
                o.Str("qmgr", r.qmgr).Str("channel", r.channel).Str("channel_type", r.channelType);
                o.Str("conname", r.conname).Str("remote_user", r.remoteUser);
                if (Held(r.clientUser)) o.Str("client_user", r.clientUser);
                Obj was;
                was.Str("outcome", b.outcome);
                was.Raw("mca_user", b.refused ? "null" : McaJson(b.shortMca, b.longMca, b.hasLong));
                if (b.filter.empty()) was.Raw("filter", "null"); else was.Str("filter", b.filter);
                was.Raw("rule", b.hasRule ? RuleJson(b.ruleFile, b.ruleLine, b.ruleText) : "null");
                Obj now;
                now.Str("outcome", d.outcome);
                now.Raw("mca_user", accepted ? McaJson(d.shortMca, d.longMca, d.longHanded) : "null");
                if (d.filter.empty()) now.Raw("filter", "null").Raw("line", "null");
                else now.Str("filter", d.filter).Str("line", d.line);
                now.Raw("rule", RuleJson(d.ruleFile, d.ruleLine, d.ruleText));
                o.Raw("before", was.Done()).Raw("after", now.Done());
                std::fprintf(out_, "%s%s", firstChange_ ? "" : ",", o.Done().c_str());
                firstChange_ = false;
                return;
            }
            std::fprintf(out_, "\nchanged  %s:%llu  %s  %s %s\n", Shown(file).c_str(),
                         static_cast<unsigned long long>(number), Shown(r.time).c_str(), Shown(r.qmgr).c_str(),
                         Shown(r.channel).c_str());
            std::string who = "conname " + Shown(r.conname) + " user " +
                              (r.remoteUser.empty() ? std::string("(blank)") : Shown(r.remoteUser));
            if (Held(r.clientUser)) who += " client-user " + Shown(r.clientUser);
            std::fprintf(out_, "  connection  %s\n", who.c_str());
            std::fprintf(out_, "  outcome     %s -> %s\n", b.outcome.c_str(), d.outcome.c_str());
            std::fprintf(out_, "  mca user    %s -> %s\n",
                         b.refused ? "-" : McaText(b.shortMca, b.longMca, b.hasLong).c_str(),
                         accepted ? McaText(d.shortMca, d.longMca, d.longHanded).c_str() : "-");
            if (d.filter.empty())
                std::fprintf(out_, "  now         %s\n", d.outcome.c_str());
            else
                std::fprintf(out_, "  now         %s by %s\n", d.outcome.c_str(), d.filter.c_str());
            const std::string rule = RuleText(d.ruleFile, d.ruleLine, d.ruleText);
            if (!rule.empty()) std::fprintf(out_, "  rule        %s\n", rule.c_str());
            if (!d.line.empty()) std::fprintf(out_, "  line        %s\n", Shown(d.line).c_str());
            std::string was = b.filter.empty() ? std::string() : Shown(b.filter);
            const std::string wasRule = b.hasRule ? RuleText(b.ruleFile, b.ruleLine, b.ruleText) : "";
            if (!wasRule.empty()) was += (was.empty() ? "" : ", ") + wasRule;
            if (!was.empty()) std::fprintf(out_, "  was         %s\n", was.c_str());
        }

        Replay &replay_;
        const Module &module_;
        const ReplaySetup &setup_;
        bool json_;
        std::FILE *out_;
        bool &firstChange_;
    } lines(*this, module, kept, json, out, firstChange);

    std::string error;
    for (auto &f : files_) {
        lines.file = f.first;
        int err = 0;
        if (!report::ReadLines(f.second, lines, &err)) {
            error = "cannot read the records " + f.first + ": " + std::strerror(err);
            break;
        }
    }
    const ReplayCounts &c = counts_;
    // Nothing played is no evidence that nothing changes: a deployment
    // script must not read it as "no change".
    if (error.empty() && c.unchanged + c.changed == 0)
        error = c.notReplayed > 0 ? "no recorded decision could be replayed"
                                  : "the records hold no decision to replay (no MQXR_INIT_SEC or MQXR_SEC_MSG record)";
    const int status = !error.empty() ? 2 : c.changed > 0 ? 1 : 0;

    // The causes, most frequent first.
    std::vector<std::pair<std::string, uint64_t>> causes(c.notReplayedBy.begin(), c.notReplayedBy.end());
    std::stable_sort(causes.begin(), causes.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    if (json) {
        Obj by;
        for (const auto &k : causes) by.Num(k.first.c_str(), static_cast<long long>(k.second));
        std::string examples = "[";
        for (const std::string &e : c.examples) {
            if (examples.size() > 1) examples += ',';
            json::AppendString(examples, e);
        }
        Obj apart;
        apart.Num("total", static_cast<long long>(c.notReplayed)).Raw("by_cause", by.Done()).Raw("examples", examples + "]");
        Obj tail;
        tail.Num("unchanged", static_cast<long long>(c.unchanged)).Num("changed", static_cast<long long>(c.changed));
        tail.Raw("not_replayed", apart.Done()).Num("no_decision", static_cast<long long>(c.noDecision));
        if (!error.empty()) tail.Str("error", error);
        tail.Num("status", status);
        std::fprintf(out, "],%s\n", tail.Done().c_str() + 1);
        return status;
    }
    std::fprintf(out, "\n%llu unchanged, %llu changed\n", static_cast<unsigned long long>(c.unchanged),
                 static_cast<unsigned long long>(c.changed));
    if (c.notReplayed > 0) {
        std::string list;
        for (const auto &k : causes) list += (list.empty() ? "" : ", ") + std::to_string(k.second) + " " + k.first;
        std::fprintf(out, "%llu not replayed: %s\n", static_cast<unsigned long long>(c.notReplayed), list.c_str());
        for (const std::string &e : c.examples) std::fprintf(out, "  %s\n", Shown(e).c_str());
    }
    if (c.noDecision > 0)
        std::fprintf(out, "%llu other records (no decision: instances counted in, MCA users handed, closes)\n",
                     static_cast<unsigned long long>(c.noDecision));
    if (!error.empty()) std::fprintf(stderr, "tsrn-sim: %s\n", error.c_str());
    return status;
}

}  // namespace tsrn_sim
