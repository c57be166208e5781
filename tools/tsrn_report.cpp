// tsrn-report: what the exit decided, from its audit records (the
// TessarynNNN.jsonl files beside its logs): decisions by outcome, by queue
// manager and channel, the users and addresses refused most, how often
// each rule decided (with --config, every rule of a configuration, those
// that never decided included), the would-be refusals of warn-only mode
// and the decisions per hour; as text, as one JSON document, or as one
// self-contained HTML page with a chart.
//
// The files are read line by line and counted as they are read: memory
// stays bounded whatever their size (report.h gives the caps). A line that
// is no record is counted and shown, never fatal.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/records.h"
#include "json.h"
#include "platform/platform.h"
#include "report.h"
#include "report_config.h"

namespace {

using report::Counts;
using report::kAccepted;
using report::kRefused;
using report::kWarned;

// The exit statuses the help promises. kFailed also covers a configuration that could not be read
// and a page that could not be written, not only an input file.
constexpr int kOk = 0, kFailed = 1, kUsage = 2;

// The parser in main does not read this text, so an option added or changed there must be changed
// here by hand, the default of --top included.
const char kHelp[] =
    "usage: tsrn-report [options] FILE...\n"
    "\n"
    "Summarises the exit's audit records (the TessarynNNN.jsonl files beside its\n"
    "logs): decisions by outcome, by queue manager and channel, the users and\n"
    "addresses refused most, how often each rule decided, the would-be refusals\n"
    "of warn-only mode and the decisions per hour (UTC). Give the files in any\n"
    "order: a cycled set, or the files of several hosts; - reads the standard\n"
    "input. A line that is no record is counted and shown, never fatal.\n"
    "\n"
    "options:\n"
    "  --since TIME     only records at or after TIME\n"
    "  --until TIME     only records before TIME\n"
    "                   TIME: RFC 3339 (2024-05-01T10:00:00+02:00) or a date\n"
    "                   (2024-05-01, a day in UTC: --until takes the whole day)\n"
    "  --channel NAME   only records of this channel (* and ? match any run of\n"
    "                   characters and any one)\n"
    "  --config PATH    list every CON= and SSL= rule of this configuration (a\n"
    "                   parameter file, or a folder holding Tessaryn.ini) with\n"
    "                   how often it decided, never deciding rules included\n"
    "                   (may be given more than once)\n"
    "  --top N          rows of the tables of most refused and of rules and\n"
    "                   channels (default 20; 0: all)\n"
    "  --json           the same summary as one JSON document, with the files\n"
    "                   that could not be read (\"unreadable\") and \"status\"; an\n"
    "                   error before any file is read gives a document of its\n"
    "                   \"error\" and \"status\"\n"
    "  --html FILE      also write the summary as one self-contained HTML page\n"
    "                   with a chart of the decisions over time\n"
    "  --version        the version of this tool\n"
    "  -h, --help       this text\n"
    "\n"
    "exit status: 0 every file read, 1 a file could not be read (the others\n"
    "are counted), 2 usage error\n";

// What the command line asked for, filled once by main and then only read by the output functions.
// An empty html means that no page was asked for, which works because main refuses an empty name
// for --html. configs being non-empty is what switches the rules table to its --config form.
struct Options {
    std::vector<std::string> files, configs;
    report::Selection sel;
    bool json = false;
    std::string html;
    // 0 stands for no limit, so a test against top has to let 0 through, as RuleRows does.
    size_t top = 20;
};

// Whether --json is anywhere on the command line, so that a usage error
// found before it is read still answers with a document.
bool g_json = false;

// Fail: a run that ends before any summary: the message on the standard
// error and, with --json, one document naming it on the standard output.
// Returns status.
int Fail(int status, const std::string &why) {
    std::fprintf(stderr, "tsrn-report: %s\n", why.c_str());
    if (g_json) {
        // The document is put together by hand: the fixed parts are literals, while texts go
        // through json::AppendField, since why can hold whatever was typed on the command line.
        std::string out = "{\"tool\":\"tsrn-report\",";
        json::AppendField(out, "version", TSRN_VERSION);
        out += ",";
        json::AppendField(out, "error", why);
        out += ",\"status\":" + std::to_string(status) + "}\n";
        std::fputs(out.c_str(), stdout);
    }
    return status;
}

int Usage(const std::string &why) {
    Fail(kUsage, why);
    // The help goes to the standard error, not the standard output, so that with --json the output
    // still holds nothing but the document Fail wrote.
    std::fputs(kHelp, stderr);
    return kUsage;
}

// A file named on the command line that could not be read, and why.
struct Unreadable {
    // One entry for each failed input. main also puts the same text into its joined list of
    // failures, so the JSON document gives it twice: here as a row and within "error".
    std::string file, why;
};

// printf's %llu needs exactly unsigned long long, while uint64_t is unsigned long on some
// platforms. Counts passed to a printf format go through here.
unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// A text for the terminal: control characters and invalid bytes as \xNN,
// an empty one as "(blank)".
std::string Shown(const std::string &s) { return s.empty() ? "(blank)" : json::EscapeText(s); }

// A text for a page: as for the terminal, and the characters of HTML escaped.
std::string Html(const std::string &s) {
    std::string out;
    // The loop runs over the result of Shown, so control characters are already spelled out and an
    // empty text is "(blank)". Each character is replaced once, so the & of an entity written here
    // is not escaped again: a<b gives a&lt;b. Both kinds of quotes are covered, so the result also
    // fits inside an attribute value.
    for (char c : Shown(s)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// One row of the rules table: a rule of the records or of --config.
struct RuleRow {
    // RuleRows fills rows by position with brace lists, so the order of these fields matters: file
    // and text are both strings, and swapping them would still compile.
    std::string file, text;
    long line;
    Counts counts;
    // Together the two flags give three kinds of row: configured and recorded (it decided),
    // configured only (shown as never decided) and recorded only (no given configuration holds
    // it).
    bool configured;  // the rule is one of --config's
    bool recorded;    // a record names it
};

// Whether a row is a CON= or SSL= rule, the kinds --config lists; a record
// also names the list lines that decided (Userids=, BlockUsers=, ...).
bool ListedKind(const RuleRow &r) { return r.text.rfind("CON=", 0) == 0 || r.text.rfind("SSL=", 0) == 0; }

// The rules table: with --config every configured rule in file order and
// then the recorded rules no configuration holds; else the recorded rules
// by count.
std::vector<RuleRow> RuleRows(const report::Summary &s, const std::vector<ConfigRule> &config, size_t top,
                              bool withConfig) {
    std::vector<RuleRow> rows;
    // One row for each configured rule, in the same order, so rows[i] belongs to config[i] in the
    // matching below. Nothing may be added to or moved in rows until that loop is done, which is
    // why unmatched rules gather in loose.
    for (const ConfigRule &c : config) rows.push_back({c.file, c.text, c.line, Counts(), true, false});
    std::vector<RuleRow> loose;
    // Sorted(0) takes the whole table: a limit here would drop counts of configured rules before
    // they were matched.
    for (const auto &[key, counts] : s.rules.Sorted(0)) {
        const std::vector<std::string> parts = report::SplitKey(key);
        // A key holds the file, the line number and the text of a rule. Without all three it
        // cannot be compared or shown, so it is left out.
        if (parts.size() != 3) continue;
        const long line = std::strtol(parts[1].c_str(), nullptr, 10);
        bool matched = false;
        for (size_t i = 0; i < config.size(); ++i) {
            if (!SameRule(config[i], parts[0], line, parts[2])) continue;
            // Adding rather than assigning lets more than one key of the records land on the same
            // configured rule.
            for (int o = 0; o < report::kOutcomes; ++o) rows[i].counts.n[o] += counts.n[o];
            rows[i].recorded = matched = true;
            // Only the first match gets the counts. Were a rule present twice in config, for
            // example because the same file was given twice, going on would count its decisions
            // twice.
            break;
        }
        if (!matched) loose.push_back({parts[0], parts[2], line, counts, false, true});
    }
    // The cut applies only without --config. loose is still in the order Sorted gave it, so the
    // rows that go are the last ones; with --config the whole list is kept, since leaving rules
    // out would defeat its purpose.
    if (!withConfig && top > 0 && loose.size() > top) loose.resize(top);
    // With --config, the rules it could have listed first, then the lines of
    // other tags, which it does not list.
    if (withConfig) std::stable_partition(loose.begin(), loose.end(), ListedKind);
    rows.insert(rows.end(), loose.begin(), loose.end());
    return rows;
}

std::string RuleName(const RuleRow &r) { return r.file + ":" + std::to_string(r.line) + ": " + r.text; }


// The hours of the summary, in time order: (hour number since 1970, counts).
std::vector<std::pair<long long, Counts>> Hours(const report::Summary &s) {
    std::vector<std::pair<long long, Counts>> h;
    for (const auto &[key, counts] : s.hours.Keys()) h.push_back({std::strtoll(key.c_str(), nullptr, 10), counts});
    std::sort(h.begin(), h.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return h;
}

// ---- text -------------------------------------------------------------------

void PrintCounts(const char *label, const Counts &c, int width) {
    // %-*s pads the label on the right to width, so a heading printed with the same width lines up
    // with the rows.
    std::printf("  %-*s %9llu %9llu %9llu %9llu\n", width, label, U(c.n[kAccepted]), U(c.n[kRefused]),
                U(c.n[kWarned]), U(c.Total()));
}

void PrintText(const report::Summary &s, const Options &o, const std::vector<RuleRow> &rules, int filesRead) {
    std::printf("tsrn-report: %d file%s, %llu lines, %llu records, %llu malformed\n", filesRead,
                filesRead == 1 ? "" : "s", U(s.lines), U(s.records), U(s.malformed));
    for (const std::string &e : s.examples) std::printf("  malformed: %s\n", Shown(e).c_str());
    // Only some malformed lines are kept as examples; the rest appear as a number. With 12
    // malformed lines and 5 examples this prints "7 more".
    if (s.malformed > s.examples.size())
        std::printf("  malformed: ... %llu more\n", U(s.malformed - s.examples.size()));
    if (s.outside > 0) std::printf("outside --since/--until/--channel: %llu records\n", U(s.outside));
    // firstMs and lastMs mean something only once a record with a time was counted, hence the test
    // of anyTime, which the JSON and HTML outputs make too.
    if (s.anyTime)
        std::printf("period: %s to %s\n", report::FormatTime(s.firstMs).c_str(), report::FormatTime(s.lastMs).c_str());
    std::printf("other records: %llu closed, %llu MCA users applied, %llu limit checks passed, %llu other\n",
                U(s.closed), U(s.mcaUsers), U(s.initAccepted), U(s.otherRecords));

    std::printf("\ndecisions by outcome\n");
    std::printf("  accepted %llu\n  refused  %llu\n  warned   %llu (would-be refusals of warn-only mode)\n"
                "  total    %llu\n",
                U(s.decisions.n[kAccepted]), U(s.decisions.n[kRefused]), U(s.decisions.n[kWarned]),
                U(s.decisions.Total()));

    std::printf("\ndecisions by queue manager and channel\n");
    // Taken once and used twice, so that the width is measured over exactly the rows that are
    // printed.
    const auto channels = s.byChannel.Sorted(o.top);
    // The least width; longer names widen the column. QM1 and APP.SVRCONN need 3 + 1 + 11 = 15
    // characters, so the column stays at 24, whereas a pair needing 40 makes it 40.
    int width = 24;
    for (const auto &[key, c] : channels) {
        const auto parts = report::SplitKey(key);
        // The length is that of the escaped text, since a control character printed as \xNN takes
        // four columns instead of one. back() gives the channel and stays in range even for a key
        // of a single part.
        width = std::max(width, static_cast<int>(Shown(parts[0]).size() + 1 + Shown(parts.back()).size()));
    }
    std::printf("  %-*s %9s %9s %9s %9s\n", width, "QMGR CHANNEL", "ACCEPTED", "REFUSED", "WARNED", "TOTAL");
    for (const auto &[key, c] : channels) {
        const auto parts = report::SplitKey(key);
        PrintCounts((Shown(parts[0]) + " " + Shown(parts.back())).c_str(), c, width);
    }
    // Two different remainders: the keys --top cut off are still in the table and are only
    // numbered here, while "(other)" below sums the decisions whose keys went beyond the table's
    // cap.
    if (s.byChannel.Keys().size() > channels.size())
        std::printf("  ... %zu more\n", s.byChannel.Keys().size() - channels.size());
    if (s.byChannel.Other().Total() > 0) PrintCounts("(other)", s.byChannel.Other(), width);

    // Shared by the users and the addresses. Keys here have one part, so they are shown whole,
    // without SplitKey.
    auto most = [&](const char *title, const char *column, const report::Table &t) {
        std::printf("\n%s\n  %9s  %s\n", title, "REFUSED", column);
        for (const auto &[key, c] : t.Sorted(o.top)) std::printf("  %9llu  %s\n", U(c.n[kRefused]), Shown(key).c_str());
        if (t.Other().Total() > 0) std::printf("  %9llu  (other)\n", U(t.Other().n[kRefused]));
    };
    most("users refused most", "USER", s.refusedUsers);
    most("addresses refused most", "ADDRESS", s.refusedAddresses);

    std::printf("\nrules and how often each decided%s\n", o.configs.empty() ? "" : " (every rule of --config)");
    std::printf("  %9s %9s %9s  %s\n", "ACCEPTED", "REFUSED", "WARNED", "RULE");
    // Each heading is printed at most once, before the first row of its group. Both rely on
    // RuleRows having put the configured rows first and then the loose ones by kind.
    bool looseShown = false, otherShown = false;
    for (const RuleRow &r : rules) {
        if (!o.configs.empty() && !r.configured && ListedKind(r) && !looseShown) {
            std::printf("  recorded rules that no --config holds (a file changed since, or another file):\n");
            looseShown = true;
        }
        if (!o.configs.empty() && !r.configured && !ListedKind(r) && !otherShown) {
            std::printf("  recorded lines of other tags (--config lists only CON= and SSL= rules):\n");
            otherShown = true;
        }
        std::printf("  %9llu %9llu %9llu  %s%s\n", U(r.counts.n[kAccepted]), U(r.counts.n[kRefused]),
                    U(r.counts.n[kWarned]), Shown(RuleName(r)).c_str(),
                    r.configured && !r.recorded ? "  (never decided)" : "");
    }
    if (s.rules.Other().Total() > 0)
        std::printf("  %9llu %9llu %9llu  (other)\n", U(s.rules.Other().n[kAccepted]),
                    U(s.rules.Other().n[kRefused]), U(s.rules.Other().n[kWarned]));

    std::printf("\nfilters that decided\n  %9s %9s %9s  %s\n", "ACCEPTED", "REFUSED", "WARNED", "FILTER");
    // Not cut by --top, which the help limits to the tables of most refused and of rules and
    // channels.
    for (const auto &[key, c] : s.filters.Sorted(0))
        std::printf("  %9llu %9llu %9llu  %s\n", U(c.n[kAccepted]), U(c.n[kRefused]), U(c.n[kWarned]),
                    Shown(key).c_str());

    std::printf("\nwould-be refusals of warn-only mode\n  %9s  %s\n", "WARNED",
                "QMGR CHANNEL USER ADDRESS FILTER [RULE]");
    for (const auto &[key, c] : s.warned.Sorted(o.top)) {
        // The parts are queue manager, channel, user, address and filter, then the file, line and
        // text of the rule.
        const auto p = report::SplitKey(key);
        if (p.size() < 6) continue;
        std::string line = Shown(p[0]) + " " + Shown(p[1]) + " " + Shown(p[2]) + " " + Shown(p[3]) + " " + Shown(p[4]);
        if (p.size() >= 8 && !p[5].empty()) line += " [" + Shown(p[5] + ":" + p[6] + ": " + p[7]) + "]";
        std::printf("  %9llu  %s\n", U(c.n[kWarned]), line.c_str());
    }
    if (s.warned.Other().Total() > 0) std::printf("  %9llu  (other)\n", U(s.warned.Other().n[kWarned]));

    std::printf("\ndecisions per hour (UTC)\n  %-20s %9s %9s %9s %9s\n", "HOUR", "ACCEPTED", "REFUSED", "WARNED",
                "TOTAL");
    for (const auto &[hour, c] : Hours(s))
        PrintCounts(report::FormatTime(hour * 3600000).c_str(), c, 20);
    if (s.hours.Other().Total() > 0) PrintCounts("(other)", s.hours.Other(), 20);
}

// ---- JSON -------------------------------------------------------------------

void AppendCounts(std::string &out, const Counts &c) {
    // Writes the four fields without braces, so that callers can put them beside other fields of
    // the same object. A caller supplies the comma before them when something precedes.
    out += "\"accepted\":" + std::to_string(c.n[kAccepted]) + ",\"refused\":" + std::to_string(c.n[kRefused]) +
           ",\"warned\":" + std::to_string(c.n[kWarned]) + ",\"total\":" + std::to_string(c.Total());
}

// "name":{counts} of a table's keys beyond its cap.
void AppendOther(std::string &out, const report::Table &t) {
    // Starts with a comma, so it must follow a complete value inside an object that is still open;
    // callers write it right after closing "rows". It is written even when all counts are zero, so
    // a reader finds the field in each table.
    out += ",\"other\":{";
    AppendCounts(out, t.Other());
    out += "}";
}

// A table of one-part keys as "name":{"rows":[{"<column>":key,counts}],"other":{..}}.
void AppendTable(std::string &out, const char *name, const char *column, const report::Table &t, size_t top) {
    out += ",\"" + std::string(name) + "\":{\"rows\":[";
    bool first = true;
    for (const auto &[key, c] : t.Sorted(top)) {
        // The comma goes before every row but the first, since JSON allows none after the last.
        out += first ? "{" : ",{";
        first = false;
        json::AppendField(out, column, key);
        out += ",";
        AppendCounts(out, c);
        out += "}";
    }
    out += "]";
    AppendOther(out, t);
    out += "}";
}

// Builds the whole document in memory and returns it with its newline. status and error have to be
// final when this is called: main writes the HTML page first, so that a failure there is still
// reported here.
std::string Json(const report::Summary &s, const Options &o, const std::vector<RuleRow> &rules,
                 const std::vector<std::string> &files, const std::vector<Unreadable> &unreadable,
                 const std::string &error, int status) {
    std::string out = "{\"tool\":\"tsrn-report\",";
    json::AppendField(out, "version", TSRN_VERSION);
    out += ",\"files\":[";
    for (size_t i = 0; i < files.size(); ++i) {
        if (i) out += ",";
        json::AppendString(out, files[i]);
    }
    out += "],\"lines\":" + std::to_string(s.lines) + ",\"records\":" + std::to_string(s.records) +
           ",\"malformed\":" + std::to_string(s.malformed) + ",\"malformed_examples\":[";
    for (size_t i = 0; i < s.examples.size(); ++i) {
        if (i) out += ",";
        json::AppendString(out, s.examples[i]);
    }
    out += "],\"outside_selection\":" + std::to_string(s.outside) + ",\"selection\":{";
    // A bound that was not given is null rather than left out, so the fields of "selection" are
    // the same for each run. The std::string around "null" gives both branches of the conditional
    // one type.
    out += "\"since\":" + (o.sel.hasSince ? "\"" + report::FormatTime(o.sel.sinceMs) + "\"" : std::string("null"));
    out += ",\"until\":" + (o.sel.hasUntil ? "\"" + report::FormatTime(o.sel.untilMs) + "\"" : std::string("null"));
    out += ",\"channel\":";
    if (o.sel.channel.empty())
        out += "null";
    else
        json::AppendString(out, o.sel.channel);
    out += "},\"first\":" + (s.anyTime ? "\"" + report::FormatTime(s.firstMs) + "\"" : std::string("null"));
    out += ",\"last\":" + (s.anyTime ? "\"" + report::FormatTime(s.lastMs) + "\"" : std::string("null"));
    out += ",\"decisions\":{";
    AppendCounts(out, s.decisions);
    out += "},\"other_records\":{\"closed\":" + std::to_string(s.closed) + ",\"mca_users\":" +
           std::to_string(s.mcaUsers) + ",\"limit_checks_passed\":" + std::to_string(s.initAccepted) +
           ",\"other\":" + std::to_string(s.otherRecords) + "}";

    out += ",\"by_channel\":{\"rows\":[";
    bool first = true;
    for (const auto &[key, c] : s.byChannel.Sorted(o.top)) {
        const auto p = report::SplitKey(key);
        out += first ? "{" : ",{";
        first = false;
        // The key is written unescaped by Shown: AppendField does the quoting, and an empty name
        // stays an empty string here instead of the "(blank)" of the text output.
        json::AppendField(out, "qmgr", p[0]);
        out += ",";
        json::AppendField(out, "channel", p.back());
        out += ",";
        AppendCounts(out, c);
        out += "}";
    }
    out += "]";
    AppendOther(out, s.byChannel);
    out += "}";
    AppendTable(out, "refused_users", "user", s.refusedUsers, o.top);
    AppendTable(out, "refused_addresses", "address", s.refusedAddresses, o.top);

    out += ",\"rules\":{\"rows\":[";
    for (size_t i = 0; i < rules.size(); ++i) {
        const RuleRow &r = rules[i];
        out += i ? ",{" : "{";
        json::AppendField(out, "file", r.file);
        out += ",\"line\":" + std::to_string(r.line) + ",";
        json::AppendField(out, "text", r.text);
        out += ",";
        AppendCounts(out, r.counts);
        // Only configured is given. For a configured rule, a total of 0 tells a reader that it did
        // not decide.
        out += std::string(",\"configured\":") + (r.configured ? "true" : "false") + "}";
    }
    out += "]";
    AppendOther(out, s.rules);
    out += "}";
    // The 0 asks for all filters, as the text output does.
    AppendTable(out, "filters", "filter", s.filters, 0);

    out += ",\"warned\":{\"rows\":[";
    first = true;
    for (const auto &[key, c] : s.warned.Sorted(o.top)) {
        const auto p = report::SplitKey(key);
        // Skipped before the comma is written, so that a short key leaves no stray comma behind.
        // It also keeps the five reads of p[i] below in range.
        if (p.size() < 6) continue;
        out += first ? "{" : ",{";
        first = false;
        const char *names[] = {"qmgr", "channel", "user", "address", "filter"};
        for (int i = 0; i < 5; ++i) {
            if (i) out += ",";
            json::AppendField(out, names[i], p[i]);
        }
        out += ",\"rule\":";
        if (p.size() >= 8 && !p[5].empty()) {
            out += "{";
            json::AppendField(out, "file", p[5]);
            // The line is text inside the key; the conversion makes it a plain JSON number, so
            // that even a part that is not numeric leaves the document valid (strtol gives 0).
            out += ",\"line\":" + std::to_string(std::strtol(p[6].c_str(), nullptr, 10)) + ",";
            json::AppendField(out, "text", p[7]);
            out += "}";
        } else {
            out += "null";
        }
        out += ",\"count\":" + std::to_string(c.n[kWarned]) + "}";
    }
    out += "]";
    AppendOther(out, s.warned);
    out += "}";

    out += ",\"hours\":{\"rows\":[";
    first = true;
    for (const auto &[hour, c] : Hours(s)) {
        out += first ? "{" : ",{";
        first = false;
        out += "\"hour\":\"" + report::FormatTime(hour * 3600000) + "\",";
        AppendCounts(out, c);
        out += "}";
    }
    out += "]";
    AppendOther(out, s.hours);
    out += "},\"unreadable\":[";
    // Lists input files only. A page that could not be written is found in "error" and "status".
    for (size_t i = 0; i < unreadable.size(); ++i) {
        out += i ? ",{" : "{";
        json::AppendField(out, "file", unreadable[i].file);
        out += ",";
        json::AppendField(out, "error", unreadable[i].why);
        out += "}";
    }
    out += "]";
    // Left out altogether when nothing failed, so its presence alone tells a reader that something
    // did.
    if (!error.empty()) {
        out += ",";
        json::AppendField(out, "error", error);
    }
    out += ",\"status\":" + std::to_string(status) + "}\n";
    return out;
}

// ---- HTML -------------------------------------------------------------------

// The chart's bins: a width in hours chosen so that at most kBinsMax bins
// span the period, and the counts of each from the first to the last.
struct Bins {
    long long first = 0, width = 1;  // in hours
    // Without gaps: an hour span with no decisions still has its entry, with zero counts, so the
    // chart's axis stays true to time.
    std::vector<Counts> counts;
};

Bins MakeBins(const std::vector<std::pair<long long, Counts>> &hours) {
    constexpr long long kBinsMax = 400;
    Bins b;
    // No hours leave a width of 1 and no counts. Chart still draws its axes and legend from that.
    if (hours.empty()) return b;
    const long long span = hours.back().first - hours.front().first + 1;
    // Widths that fall on natural borders, up to 30 days, tried from the narrowest. A period of
    // 406 hours fails with 1 (406 is not below 400) and settles on 2 (203).
    for (long long w : {1LL, 2LL, 3LL, 6LL, 12LL, 24LL, 48LL, 168LL, 720LL}) {
        // Set before the test, so that when no width is enough the widest, 720, is left for the
        // check after the loop.
        b.width = w;
        if (span / w < kBinsMax) break;
    }
    // Only periods of 288000 hours or more, over 32 years, get here; width 720 would give 400 or
    // more bins. 288000 / 400 + 1 makes the width 721. This bounds the allocation below when
    // records carry times far apart.
    if (span / b.width >= kBinsMax) b.width = span / kBinsMax + 1;
    // Bins start at a multiple of their width (days at midnight UTC).
    b.first = hours.front().first - ((hours.front().first % b.width) + b.width) % b.width;
    b.counts.resize(static_cast<size_t>((hours.back().first - b.first) / b.width + 1));
    for (const auto &[hour, c] : hours) {
        // The index is in range because hours is sorted: no hour lies before b.first or after the
        // last one. With width 2, hours 5 to 410 start at 4 and make (410 - 4) / 2 + 1 = 204 bins,
        // and hour 410 goes into bin 203.
        Counts &into = b.counts[static_cast<size_t>((hour - b.first) / b.width)];
        for (int o = 0; o < report::kOutcomes; ++o) into.n[o] += c.n[o];
    }
    return b;
}

// Indexed by outcome, so the order must follow the values of kAccepted, kRefused and kWarned in
// report.h.
const char *const kColours[report::kOutcomes] = {"#2e7d32", "#c62828", "#ef8f00"};

// Draws the bins as stacked bars in a fixed 960 by 300 picture, as SVG with neither script nor
// outside resource, which keeps the page self-contained. In SVG y grows downwards, so the base
// line is at h - bottom = 250 and bars grow towards 20.
std::string Chart(const Bins &b) {
    const int w = 960, h = 300, left = 60, right = 20, top = 20, bottom = 50;
    const double plotW = w - left - right, plotH = h - top - bottom;
    // Starts at 1, not 0, because bar heights are divided by it: a chart without decisions would
    // otherwise divide by zero.
    uint64_t max = 1;
    for (const Counts &c : b.counts) max = std::max(max, c.Total());
    const double barW = b.counts.empty() ? 0 : plotW / static_cast<double>(b.counts.size());
    // Used again for each piece and copied into svg at once. Only numbers, formatted times,
    // colours and outcome names go through it; names from the records would have no bound on their
    // length and would need escaping.
    char buf[512];
    std::string svg;
    std::snprintf(buf, sizeof buf,
                  "<svg id=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                  "viewBox=\"0 0 %d %d\" role=\"img\" data-bin-hours=\"%lld\">\n",
                  w, h, w, h, b.width);
    svg += buf;
    std::snprintf(buf, sizeof buf,
                  "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#444\"/>"
                  "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#444\"/>\n"
                  "<text x=\"%d\" y=\"%d\" text-anchor=\"end\" font-size=\"12\">%llu</text>"
                  "<text x=\"%d\" y=\"%d\" text-anchor=\"end\" font-size=\"12\">0</text>\n",
                  left, top, left, h - bottom, left, h - bottom, w - right, h - bottom, left - 6, top + 4, U(max),
                  left - 6, h - bottom + 4);
    svg += buf;
    for (size_t i = 0; i < b.counts.size(); ++i) {
        const Counts &c = b.counts[i];
        const long long startHour = b.first + static_cast<long long>(i) * b.width;
        const std::string start = report::FormatTime(startHour * 3600000);
        std::snprintf(buf, sizeof buf,
                      "<g class=\"bin\" data-start=\"%s\" data-accepted=\"%llu\" data-refused=\"%llu\" "
                      "data-warned=\"%llu\"><title>%s: %llu accepted, %llu refused, %llu warned</title>",
                      start.c_str(), U(c.n[kAccepted]), U(c.n[kRefused]), U(c.n[kWarned]), start.c_str(),
                      U(c.n[kAccepted]), U(c.n[kRefused]), U(c.n[kWarned]));
        svg += buf;
        // The top of the stack so far. With max 10 and a bin of 5 accepted and 5 refused, plotH is
        // 230 and both parts are 115 high: accepted starts at y 135 and refused at 20, the top of
        // the plot.
        double y = h - bottom;
        for (int o : {kAccepted, kWarned, kRefused}) {
            if (c.n[o] == 0) continue;
            const double bh = plotH * static_cast<double>(c.n[o]) / static_cast<double>(max);
            y -= bh;
            std::snprintf(buf, sizeof buf,
                          "<rect class=\"%s\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>",
                          report::OutcomeName(o), left + barW * static_cast<double>(i), y,
                          barW > 2 ? barW - 1 : barW, bh, kColours[o]);
            svg += buf;
        }
        svg += "</g>\n";
    }
    // Time labels: the first bin, the last, and up to four between.
    const size_t n = b.counts.size();
    // The test of n comes first because n is unsigned: n - 1 would wrap round for an empty chart.
    for (size_t k = 0; n > 0 && k < 6; ++k) {
        const size_t i = n == 1 ? 0 : k * (n - 1) / 5;
        // With few bins several k give the same index, and the label would be drawn over itself.
        // For 3 bins, k from 0 to 5 gives 0, 0, 0, 1, 1, 2, so three labels are drawn.
        if (k > 0 && i == (k - 1) * (n - 1) / 5) continue;
        const std::string label = report::FormatTime((b.first + static_cast<long long>(i) * b.width) * 3600000);
        std::snprintf(buf, sizeof buf,
                      "<text x=\"%.2f\" y=\"%d\" text-anchor=\"middle\" font-size=\"11\">%s</text>\n",
                      left + barW * (static_cast<double>(i) + 0.5), h - bottom + 18,
                      label.substr(0, b.width >= 24 ? 10 : 16).c_str());
        svg += buf;
    }
    int x = left;
    for (int o : {kAccepted, kWarned, kRefused}) {
        std::snprintf(buf, sizeof buf,
                      "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\"/>"
                      "<text x=\"%d\" y=\"%d\" font-size=\"12\">%s</text>\n",
                      x, h - 18, kColours[o], x + 16, h - 8, report::OutcomeName(o));
        svg += buf;
        x += 100;
    }
    svg += "</svg>\n";
    return svg;
}

// A table row whose first texts cells are names (left, monospace), the
// rest counts.
void Row(std::string &out, const std::vector<std::string> &cells, size_t texts = 1) {
    out += "<tr>";
    // Cells go in as they are, so that callers can pass finished markup or numbers. A text from a
    // record or a configuration must have gone through Html first.
    for (size_t i = 0; i < cells.size(); ++i) out += (i >= texts ? "<td>" : "<td class=\"k\">") + cells[i] + "</td>";
    out += "</tr>\n";
}

void Head(std::string &out, const std::vector<std::string> &cells) {
    out += "<tr>";
    for (const std::string &c : cells) out += "<th>" + c + "</th>";
    out += "</tr>\n";
}

// The order has to match the headings the callers give to Head: accepted, refused, warned, total.
std::vector<std::string> CountCells(const Counts &c) {
    return {std::to_string(c.n[kAccepted]), std::to_string(c.n[kRefused]), std::to_string(c.n[kWarned]),
            std::to_string(c.Total())};
}

// Returns the complete page as one string, so WriteFile is called only once all of it exists. The
// style sheet and the chart are inside it, and it refers to no other file.
std::string Page(const report::Summary &s, const Options &o, const std::vector<RuleRow> &rules) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Tessaryn decisions</title>\n"
        "<style>body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:collapse;margin:.5em 0 "
        "1.5em}td,th{border:1px solid #bbb;padding:2px 8px;text-align:right}td.k{text-align:left;"
        "font-family:monospace}th{background:#eee}h2{font-size:1.1em;margin-top:1.5em}</style>\n</head><body>\n"
        "<h1>Tessaryn decisions</h1>\n";
    out += "<p id=\"totals\" data-accepted=\"" + std::to_string(s.decisions.n[kAccepted]) + "\" data-refused=\"" +
           std::to_string(s.decisions.n[kRefused]) + "\" data-warned=\"" + std::to_string(s.decisions.n[kWarned]) +
           "\">" + std::to_string(s.records) + " records, " + std::to_string(s.malformed) + " malformed lines";
    if (s.anyTime)
        out += "; from " + report::FormatTime(s.firstMs) + " to " + report::FormatTime(s.lastMs);
    out += "</p>\n<h2>Decisions by outcome</h2>\n<table>";
    Head(out, {"accepted", "refused", "warned (would-be refusals)", "total"});
    // Written by hand because Row would by default treat the first cell, here a count, as a name.
    out += "<tr>";
    for (const std::string &c : CountCells(s.decisions)) out += "<td>" + c + "</td>";
    out += "</tr></table>\n";

    // Only the chart uses bins; the table at the end of the page keeps the single hours.
    const Bins bins = MakeBins(Hours(s));
    out += "<h2>Decisions over time (UTC, bins of " + std::to_string(bins.width) + " hour" +
           (bins.width == 1 ? "" : "s") + ")</h2>\n";
    out += Chart(bins);
    if (s.hours.Other().Total() > 0)
        out += "<p>" + std::to_string(s.hours.Other().Total()) + " decisions beyond the table's cap are not shown.</p>\n";

    out += "<h2>By queue manager and channel</h2>\n<table>";
    Head(out, {"queue manager", "channel", "accepted", "refused", "warned", "total"});
    for (const auto &[key, c] : s.byChannel.Sorted(o.top)) {
        const auto p = report::SplitKey(key);
        std::vector<std::string> cells = {Html(p[0]), Html(p.back())};
        for (const std::string &v : CountCells(c)) cells.push_back(v);
        Row(out, cells, 2);
    }
    out += "</table>\n";
    auto most = [&](const char *title, const char *column, const report::Table &t) {
        out += std::string("<h2>") + title + "</h2>\n<table>";
        Head(out, {column, "refused"});
        for (const auto &[key, c] : t.Sorted(o.top)) Row(out, {Html(key), std::to_string(c.n[kRefused])});
        out += "</table>\n";
    };
    most("Users refused most", "user", s.refusedUsers);
    most("Addresses refused most", "address", s.refusedAddresses);

    out += "<h2>Rules and how often each decided</h2>\n<table>";
    Head(out, {"rule", "accepted", "refused", "warned", "total", ""});
    for (const RuleRow &r : rules) {
        std::vector<std::string> cells = {Html(RuleName(r))};
        for (const std::string &v : CountCells(r.counts)) cells.push_back(v);
        // The second note needs --config to have been given, since without it no recorded rule is
        // configured and the note would stand on each row. Lines of other tags get none, as
        // --config would not list them.
        cells.push_back(r.configured && !r.recorded ? "never decided"
                        : !o.configs.empty() && !r.configured && ListedKind(r) ? "not in --config" : "");
        Row(out, cells);
    }
    out += "</table>\n<h2>Would-be refusals of warn-only mode</h2>\n<table>";
    Head(out, {"queue manager", "channel", "user", "address", "filter", "rule", "warned"});
    for (const auto &[key, c] : s.warned.Sorted(o.top)) {
        const auto p = report::SplitKey(key);
        if (p.size() < 6) continue;
        const std::string rule = p.size() >= 8 && !p[5].empty() ? p[5] + ":" + p[6] + ": " + p[7] : "";
        // The test for an empty rule comes before Html, which would turn it into "(blank)" and
        // suggest a rule without a name where the decision names none.
        Row(out, {Html(p[0]), Html(p[1]), Html(p[2]), Html(p[3]), Html(p[4]), rule.empty() ? "" : Html(rule),
                  std::to_string(c.n[kWarned])},
            6);
    }
    out += "</table>\n<h2>Decisions per hour (UTC)</h2>\n<table>";
    Head(out, {"hour", "accepted", "refused", "warned", "total"});
    for (const auto &[hour, c] : Hours(s)) {
        std::vector<std::string> cells = {report::FormatTime(hour * 3600000)};
        for (const std::string &v : CountCells(c)) cells.push_back(v);
        Row(out, cells);
    }
    out += "</table>\n</body></html>\n";
    return out;
}

// WriteFile: text as the whole content of the regular file at path, made
// when missing. A symbolic link at path is not followed and anything but a
// regular file there is refused (errno says why), so a name planted in a
// shared folder such as /tmp can never turn the page into a write of
// another file.
bool WriteFile(const std::string &path, const std::string &text) {
#if defined(_WIN32)
    std::FILE *f = std::fopen(path.c_str(), "wb");
#else
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_NONBLOCK
    // keeps a FIFO without a reader from blocking the run, and O_NOCTTY keeps a terminal from
    // becoming the controlling one. O_TRUNC is left out on purpose: the content is cut only after
    // the kind of file is known. The mode applies to a new file only, less the umask.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st {};
    int err = 0;
    // Asks about the open descriptor, not the path, so what is checked is the very file that is
    // written, even if the name is changed in between.
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (ftruncate(fd, 0) != 0)
        err = errno;
    // The reason is kept in err because close may change errno, and main reads errno for its
    // message.
    if (err != 0) {
        close(fd);
        errno = err;
        return false;
    }
    std::FILE *f = fdopen(fd, "wb");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only when it fails
    // must it be closed here.
    if (f == nullptr) close(fd);
#endif
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that it runs even after a short write; the other way round, && would
    // skip it and leave the file open. Its result counts because buffered data may be written only
    // here, and a full disk may show up only then.
    return std::fclose(f) == 0 && ok;
}

// A --top or other count: digits only.
bool Count(const std::string &v, size_t *out) {
    // Nine digits at most keep the value, up to 999999999, within a 32-bit unsigned long, so
    // strtoul cannot overflow. A sign, a space or an empty text is refused, and *out is then left
    // as it was.
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = static_cast<size_t>(std::strtoul(v.c_str(), nullptr, 10));
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    // A pass of its own before the parsing: in "--top x --json" the error is found before --json
    // is reached.
    for (int i = 1; i < argc; ++i) g_json = g_json || std::strcmp(argv[i], "--json") == 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument whatever it looks like, even one starting with a dash, and moves
        // i past it. At the end of the line it returns false and leaves *out alone. Only this form
        // is known: "--top=5" is an unknown option.
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            // Ends the run at once, so options after it are not looked at, while an error before
            // it has already been reported.
            return kOk;
        } else if (a == "--version") {
            std::printf("tsrn-report %s (%s build)\n", TSRN_VERSION, plat::kBuildName);
            return kOk;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--since" || a == "--until") {
            if (!value(&v)) return Usage(a + " needs a value");
            const bool until = a == "--until";
            int64_t ms;
            // ParseBound is told which bound it reads because a plain date means different
            // moments: for --until the day named is still included.
            if (!report::ParseBound(v, until, &ms))
                return Usage(a + ": not an RFC 3339 time (2024-05-01T10:00:00Z) or a date (2024-05-01): " + v);
            (until ? o.sel.hasUntil : o.sel.hasSince) = true;
            (until ? o.sel.untilMs : o.sel.sinceMs) = ms;
        } else if (a == "--channel") {
            if (!value(&o.sel.channel) || o.sel.channel.empty()) return Usage("--channel needs a name");
        } else if (a == "--config") {
            if (!value(&v)) return Usage("--config needs a file or folder");
            o.configs.push_back(v);
        } else if (a == "--html") {
            if (!value(&o.html) || o.html.empty()) return Usage("--html needs a file");
        } else if (a == "--top") {
            if (!value(&v) || !Count(v, &o.top)) return Usage("--top needs a number");
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage("unknown option " + a);
        } else {
            o.files.push_back(a);
        }
    }
    if (o.files.empty()) return Usage("no FILE given");
    // The --until bound itself is outside the selection, so equal bounds could select nothing and
    // are refused as well.
    if (o.sel.hasSince && o.sel.hasUntil && o.sel.untilMs <= o.sel.sinceMs)
        return Usage("--until is not after --since");

    int status = kOk;
    std::vector<ConfigRule> config;
    for (const std::string &c : o.configs) {
        std::string error;
        // Configurations are read before any input, and a bad one ends the run without a summary:
        // a rules table lacking some of the rules asked for would mislead.
        if (!ReadConfigRules(c, &config, &error)) return Fail(kFailed, error);
    }
    report::Summary summary(o.sel);
    int filesRead = 0;
    std::vector<Unreadable> unreadable;
    std::string failures;  // every failure of the run, "; " between them
    // Notes a failure and lets the run go on, so that the other files are still counted. The
    // standard error gets it at once; failures and status keep it for the JSON document and the
    // exit status.
    auto failed = [&](const std::string &name, const std::string &why) {
        std::fprintf(stderr, "tsrn-report: %s: %s\n", name.c_str(), why.c_str());
        failures += (failures.empty() ? "" : "; ") + name + ": " + why;
        status = kFailed;
    };
    for (const std::string &name : o.files) {
        std::FILE *f = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
        if (f == nullptr) {
            unreadable.push_back({name, std::string("cannot open: ") + std::strerror(errno)});
            failed(name, unreadable.back().why);
            continue;
        }
        int err = 0;
        // The reason comes back in err rather than errno, which later calls could overwrite before
        // the message is made.
        if (!summary.ReadFile(f, name, &err)) {
            unreadable.push_back({name, std::string("cannot read: ") + std::strerror(err)});
            failed(name, unreadable.back().why);
        }
        ++filesRead;
        // The standard input was not opened here, so it is left open.
        if (f != stdin) std::fclose(f);
    }
    // Made once and shared by the page, the JSON document and the text, so that they agree.
    // Whether --config was given is passed on its own, because a configuration may hold no rule
    // and config then be empty.
    const std::vector<RuleRow> rules = RuleRows(summary, config, o.top, !o.configs.empty());
    // Must come before the JSON document is built: a failure here changes failures and status,
    // which that document reports.
    if (!o.html.empty() && !WriteFile(o.html, Page(summary, o, rules)))
        failed(o.html, std::string("cannot write: ") + std::strerror(errno));
    if (o.json)
        std::fputs(Json(summary, o, rules, o.files, unreadable, failures, status).c_str(), stdout);
    else
        PrintText(summary, o, rules, filesRead);
    return status;
}
