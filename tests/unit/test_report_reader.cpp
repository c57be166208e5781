// The audit-record reader of tsrn-report: what it takes from a record line,
// why it refuses one, the times it reads, and the cap of its tables.
#include <gtest/gtest.h>

#include <string>

#include "report.h"

namespace {

// The raw literals join into one line, and their backslashes reach the reader as JSON escapes. The
// nested "extra" member is a field the reader does not know and has to step over, and the null
// remote_user_hex has to count as no hex sibling.
const char kGood[] =
    R"({"time":"2024-05-01T12:15:00.250+02:00","host":"h1","pid":12,"tid":3,"qmgr":"QM1",)"
    R"("channel":"APP.SVRCONN","channel_type":"SVRCONN","reason":"MQXR_INIT_SEC","scydata":"NONE;",)"
    R"("conname":"10.1.2.3","remote_user":"b\"o\\b\u00e9\ud83d\ude00","remote_user_hex":null,"partner":"",)"
    R"("fap":13,"ssl_peer":"","ssl_issuer":"","definition_mca_user":"","client_user":"S\ufffdren",)"
    R"("client_user_hex":"53f872656e","outcome":"refused","filter":"CheckCONList",)"
    R"("rule":{"file":"/var/mqm/exits64/Tessaryn.ini","line":12,"text":"CON=10.1.*;*;BLOCK;"},)"
    R"("mca_user":{"short":"","long":""},"active":2,"limit":5,"extra":[1,{"a":[true,false,null,-1.5e3]}]})";

// ReadRecord takes a writable buffer, so the text is copied first. The views in r point into that
// local copy and end with it: a caller may use the result and why, but not the strings of r. Tests
// that look at the fields keep their own line instead.
bool Read(const std::string &text, report::Record *r, std::string *why) {
    std::string line = text;
    const char *w = "";
    const bool ok = report::ReadRecord(&line[0], line.size(), r, &w);
    *why = w;
    return ok;
}

TEST(ReportReader, TakesEveryFieldItCountsWithStringsDecoded) {
    std::string line = kGood;  // the views point into this
    report::Record r;
    const char *why = "";
    ASSERT_TRUE(report::ReadRecord(&line[0], line.size(), &r, &why)) << why;
    EXPECT_EQ(r.timeMs, 1714558500250LL);  // 10:15:00.250 UTC
    // The record names the reason and the reader turns it into its number; other records here
    // write 16 directly.
    EXPECT_EQ(r.reason, 16);
    EXPECT_EQ(r.outcome, "refused");
    EXPECT_EQ(r.qmgr, "QM1");
    EXPECT_EQ(r.channel, "APP.SVRCONN");
    EXPECT_EQ(r.remoteUser, "b\"o\\b\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(r.clientUser, "S\xf8ren");  // the exact bytes of the _hex sibling
    EXPECT_EQ(r.filter, "CheckCONList");
    ASSERT_TRUE(r.hasRule);
    EXPECT_EQ(r.ruleFile, "/var/mqm/exits64/Tessaryn.ini");
    EXPECT_EQ(r.ruleLine, 12);
    EXPECT_EQ(r.ruleText, "CON=10.1.*;*;BLOCK;");
}

// The connection's other fields, for a replay: a field left out has a
// null view (a field written empty does not), hex siblings give the exact
// bytes, the channel type may be a number, a count of the wrong type
// counts as left out.
TEST(ReportReader, TakesTheConnectionAReplayNeeds) {
    std::string line = kGood;
    report::Record r;
    const char *why = "";
    ASSERT_TRUE(report::ReadRecord(&line[0], line.size(), &r, &why)) << why;
    EXPECT_EQ(r.channelType, "SVRCONN");
    EXPECT_EQ(r.scydata, "NONE;");
    EXPECT_EQ(r.conname, "10.1.2.3");
    // The pointer has to be checked, since an empty view compares equal to "" whether or not the
    // field was there.
    ASSERT_NE(r.partner.data(), nullptr);
    EXPECT_EQ(r.partner, "");
    EXPECT_EQ(r.host, "h1");
    EXPECT_TRUE(r.hasFap && r.fap == 13);
    EXPECT_TRUE(r.hasActive && r.active == 2 && r.hasLimit && r.limit == 5);
    ASSERT_TRUE(r.hasMcaUser);
    EXPECT_NE(r.mcaShort.data(), nullptr);

    std::string other =
        R"({"time":"2024-05-01T10:00:00Z","reason":"MQXR_INIT_SEC","outcome":"accepted","channel_type":7,)"
        R"("scydata":"a\ufffd","scydata_hex":"61ff","fap":"12","mca_user":{"short":"APP","long":"L\ufffd",)"
        R"("long_hex":"4cfe"},"definition_mca_user":"x\u0001"})";
    // The same r is filled again on purpose. The first record set conname, sslPeer and active, so
    // the null views and the false flag below show that nothing is carried over from one line to
    // the next.
    ASSERT_TRUE(report::ReadRecord(&other[0], other.size(), &r, &why)) << why;
    EXPECT_EQ(r.channelType, "7");
    EXPECT_EQ(r.scydata, "a\xff");
    // A count written as a string is dropped and the record still stands, whereas a name written
    // as a number, such as "qmgr":7, refuses the whole line.
    EXPECT_FALSE(r.hasFap);
    EXPECT_EQ(r.conname.data(), nullptr);
    EXPECT_EQ(r.sslPeer.data(), nullptr);
    EXPECT_EQ(r.mcaShort, "APP");
    // The hex sibling also works inside the mca_user object: 4c fe gives L and the byte fe.
    EXPECT_EQ(r.mcaLong, "L\xfe");
    // A control character is accepted when it is escaped; the same byte written raw in a string
    // refuses the line.
    EXPECT_EQ(r.definitionMcaUser, std::string("x\x01"));
    EXPECT_FALSE(r.hasActive);

    std::string bad = R"({"time":"2024-05-01T10:00:00Z","reason":16,"outcome":"accepted","mca_user":"APP"})";
    EXPECT_FALSE(report::ReadRecord(&bad[0], bad.size(), &r, &why));
    EXPECT_STREQ(why, "an MCA user that is not an object");
}

TEST(ReportReader, NamesWhyALineIsNoRecord) {
    // The closing brace is left off so that a case can append members before it. Used alone, base
    // is itself a case of broken JSON.
    const std::string base = R"({"time":"2024-05-01T10:00:00Z","reason":"MQXR_INIT_SEC","outcome":"accepted")";
    struct Case {
        std::string line;
        const char *why;  // nullptr: a record
    } cases[] = {
        {base + "}", nullptr},
        {base + R"(,"reason_code":16})", nullptr},
        {R"({"time":"2024-05-01T10:00:00Z","reason":16,"outcome":"closed"})", nullptr},
        {"plain text", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {base + "} {}", "text after the record"},
        {base + ",}", "not JSON"},
        {base, "not JSON"},
        {R"({"time":"2024-05-01T10:00:00Z)", "a string without its end"},
        {R"({"time":"2024-05-01T10:00:00","reason":"MQXR_INIT","outcome":"refused"})", "no time"},
        {R"({"time":"2024-02-30T10:00:00Z","reason":"MQXR_INIT","outcome":"refused"})", "no time"},
        {R"({"time":1714557600,"reason":"MQXR_INIT","outcome":"refused"})", "no time"},
        {R"({"time":"2024-05-01T10:00:00Z","outcome":"refused"})", "no reason"},
        {R"({"time":"2024-05-01T10:00:00Z","reason":"MQXR_INIT"})", "no outcome"},
        {R"({"time":"2024-05-01T10:00:00Z","reason":"MQXR_INIT","outcome":"maybe"})", "an outcome of no known kind"},
        {base + R"(,"outcome":"refused"})", "a field twice"},
        {base + R"(,"qmgr":"A\ud800"})", "a bad \\u escape"},
        {base + R"(,"qmgr":"A\x"})", "a bad escape"},
        {base + ",\"qmgr\":\"A\x01\"}", "a control character in a string"},
        {base + ",\"qmgr\":\"A\xff\"}", "a string that is not UTF-8"},
        {base + ",\"qmgr\":\"\xc0\xaf\"}", "a string that is not UTF-8"},
        {base + R"(,"qmgr":7})", "a field of the wrong type"},
        {base + R"(,"qmgr":"Q","qmgr_hex":"5"})", "a _hex field that is not hex"},
        {base + R"(,"rule":{"file":"f","line":"3","text":"t"}})", "a rule line that is no number"},
        {base + R"(,"rule":"CON=x"})", "a rule that is not an object"},
        {base + R"(,"n":01})", "not JSON"},
        {base + R"(,"n":1.})", "not JSON"},
        {base + R"(,"deep":)" + std::string(40, '[') + std::string(40, ']') + "}", "nested too deep"},
    };
    for (const Case &c : cases) {
        report::Record r;
        std::string why;
        const bool ok = Read(c.line, &r, &why);
        if (c.why == nullptr) {
            EXPECT_TRUE(ok) << c.line << ": " << why;
        } else {
            EXPECT_FALSE(ok) << c.line;
            EXPECT_EQ(why, c.why) << c.line;
        }
    }
}

TEST(ReportReader, TimesAndBounds) {
    // A fraction is cut to milliseconds, so .123456 gives 123. The offset is taken off to reach
    // UTC: 05:15 at -05:00 is 10:15. Lower-case t and z and a space for the T are accepted, but a
    // trailing space, hour 24 or a one-digit offset hour is not.
    struct Case {
        const char *text;
        bool ok;
        long long ms;
    } cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"2024-05-01T10:15:00Z", true, 1714558500000LL},
        {"2024-05-01t12:15:00.5z", true, 1714565700500LL},
        {"2024-05-01T12:15:00.123456+02:00", true, 1714558500123LL},
        {"2024-05-01 05:15:00-05:00", true, 1714558500000LL},
        {"2024-02-29T00:00:00Z", true, 1709164800000LL},
        {"2023-02-29T00:00:00Z", false, 0},
        {"2024-13-01T00:00:00Z", false, 0},
        {"2024-05-01T24:00:00Z", false, 0},
        {"2024-05-01T10:15:00+2:00", false, 0},
        {"2024-05-01T10:15:00.Z", false, 0},
        {"2024-05-01T10:15Z", false, 0},
        {"2024-05-01T10:15:00Z ", false, 0},
    };
    for (const Case &c : cases) {
        // Starting from -1 lets the 1970 case prove that a time of 0 was really written.
        int64_t ms = -1;
        EXPECT_EQ(report::ParseTime(c.text, &ms), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
    // The flag chooses which end of a bare date is meant: false gives its midnight in UTC, true
    // the midnight that follows.
    int64_t since = 0, until = 0;
    ASSERT_TRUE(report::ParseBound("2024-05-01", false, &since));
    ASSERT_TRUE(report::ParseBound("2024-05-01", true, &until));
    EXPECT_EQ(since, 1714521600000LL);
    EXPECT_EQ(until - since, 86400000LL);  // --until takes the whole day
    EXPECT_FALSE(report::ParseBound("2024-5-1", false, &since));
    // The 250 milliseconds are dropped from the printed form.
    EXPECT_EQ(report::FormatTime(1714558500250LL), "2024-05-01T10:15:00Z");
    // 2000 is a leap year because it divides by 400, the exception to the rule for centuries.
    EXPECT_EQ(report::FormatTime(951782400000LL), "2000-02-29T00:00:00Z");
}

TEST(ReportReader, TablesKeepTheirCapAndCountTheRestAsOther) {
    report::Table t;
    // The first kKeyCap names fill the table, and the 25 that follow have no row of their own and
    // go to Other().
    for (size_t i = 0; i < report::kKeyCap + 25; ++i) t.Add("user" + std::to_string(i), report::kRefused);
    t.Add("user0", report::kRefused);  // a key kept goes on counting
    EXPECT_EQ(t.Keys().size(), report::kKeyCap);
    EXPECT_EQ(t.Other().n[report::kRefused], 25u);
    // user0 was added twice and every other kept key once, so it has to lead. The repeat did not
    // raise Other() above 25.
    EXPECT_EQ(t.Sorted(3).front().first, "user0");
    EXPECT_EQ(t.Sorted(3).size(), 3u);
}

TEST(ReportReader, ChannelPatterns) {
    EXPECT_TRUE(report::Glob("APP.*", "APP.SVRCONN"));
    EXPECT_TRUE(report::Glob("*.SVR?ONN", "APP.SVRCONN"));
    EXPECT_TRUE(report::Glob("APP.SVRCONN", "APP.SVRCONN"));
    // A pattern has to cover the whole name: "APP" is not taken as a prefix, and "*X" fails
    // because the name ends in N.
    EXPECT_FALSE(report::Glob("APP", "APP.SVRCONN"));
    EXPECT_FALSE(report::Glob("*X", "APP.SVRCONN"));
}

}  // namespace
