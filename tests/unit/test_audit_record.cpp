// The audit record's formatter: one valid JSON line whatever bytes the
// connection brought, its fields in their order, none cut into a torn line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/audit.h"
#include "strict_json.h"

namespace {

// A record of an accepted connection with every optional part.
AuditRecord Full() {
    AuditRecord r{};
    // struct tm counts years from 1900 and months from 0, so 126 and 11 come out as 2026-12 in the
    // expected line, while the day, 21, is taken as it stands.
    r.time.tm_year = 126;
    r.time.tm_mon = 11;
    r.time.tm_mday = 21;
    r.time.tm_hour = 22;
    r.time.tm_min = 30;
    r.millis = 7;
    // The offset is in seconds: -(18000 + 1800) = -19800, expected as -05:30. The half hour makes
    // the minutes part count as well.
    r.utcOffset = -(5 * 3600 + 30 * 60);
    std::snprintf(r.host, sizeof r.host, "mqhost1");
    r.pid = 1234;
    r.tid = 5678;
    r.qmgr = "QM1";
    r.channel = "APP1.SVRCONN";
    r.channelType = "MQCHT_SVRCONN";
    r.reason = "MQXR_INIT_SEC";
    r.scydata = "-d1";
    r.conname = "10.1.2.3";
    r.remoteUser = "app1";
    // With this flag set, partner and fap are both in the line, and partner, left unset here,
    // still shows as an empty text.
    r.hasPartner = true;
    r.fap = 12;
    r.sslPeer = "CN=a,O=b";
    r.sslIssuer = "CN=ca";
    r.hasClientUser = true;
    r.clientUser = "app1";
    r.outcome = "refused";
    r.filter = "CheckCONList";
    r.hasRule = true;
    r.ruleFile = "/var/mqm/exits64/Tessaryn.ini";
    r.ruleLine = 12;
    r.ruleText = "CON=10.*;MCA=APP;";
    r.hasMcaUser = true;
    r.mcaShort = "APP";
    r.mcaLong = "APP";
    r.active = 3;
    r.limit = 10;
    return r;
}

std::string Format(const AuditRecord &r) {
    // The extra byte is room for the terminator, which the size handed over must include. The
    // resize then cuts the buffer to the returned length, so a formatter that returns 0 gives an
    // empty string.
    std::string out(kAuditLineMax + 1, '\0');
    out.resize(FormatAuditRecord(r, &out[0], out.size()));
    return out;
}

TEST(AuditRecord, EveryFieldInItsOrderAndTheAbsentLeftOut) {
    EXPECT_EQ(Format(Full()),
              R"({"time":"2026-12-21T22:30:00.007-05:30","host":"mqhost1","pid":1234,"tid":5678,"qmgr":"QM1",)"
              R"("channel":"APP1.SVRCONN","channel_type":"MQCHT_SVRCONN","reason":"MQXR_INIT_SEC","scydata":"-d1",)"
              R"("conname":"10.1.2.3","remote_user":"app1","partner":"","fap":12,"ssl_peer":"CN=a,O=b",)"
              R"("ssl_issuer":"CN=ca","definition_mca_user":"","client_user":"app1","outcome":"refused",)"
              R"("filter":"CheckCONList","rule":{"file":"/var/mqm/exits64/Tessaryn.ini","line":12,)"
              R"("text":"CON=10.*;MCA=APP;"},"mca_user":{"short":"APP","long":"APP"},"active":3,"limit":10})"
              "\n");
    AuditRecord r{};
    r.outcome = "closed";
    r.active = 4;  // no limit: no count either
    r.limit = -1;
    EXPECT_EQ(Format(r),
              R"({"time":"1900-01-00T00:00:00.000+00:00","host":"","pid":0,"tid":0,"qmgr":"","channel":"",)"
              R"("channel_type":"","reason":"","scydata":"","conname":"","remote_user":"","ssl_peer":"",)"
              R"("ssl_issuer":"","definition_mca_user":"","outcome":"closed"})"
              "\n");
}

TEST(AuditRecord, HostileBytesGiveOneValidLine) {
    // Every byte value, in every text, at each text's most and beyond it.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Grows to 280 copies of the 256 bytes, 71680 in all, so this one value is longer than the
    // whole line may be.
    std::string huge;
    while (huge.size() < 70 * 1024) huge += all;
    // The length 7 counts three bytes of U+2028 and four single characters. After it come a run of
    // lone continuation bytes and a four-byte sequence cut after its third byte.
    const std::vector<std::string> values = {all, huge, std::string("\xe2\x80\xa8\n\r\"\\", 7),
                                             std::string(5000, '\x85'), "\xf0\x9f\x94"};
    for (const std::string &v : values) {
        AuditRecord r = Full();
        std::snprintf(r.host, sizeof r.host, "%s", v.substr(0, 200).c_str());
        r.qmgr = r.channel = r.channelType = r.reason = r.scydata = r.conname = r.remoteUser = r.partner = v;
        r.sslPeer = r.sslIssuer = r.definitionMcaUser = r.clientUser = r.filter = v;
        r.ruleFile = r.ruleText = r.mcaShort = r.mcaLong = v;
        const std::string line = Format(r);
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\n');
        // The values hold raw newlines, so finding the first one at the very end shows that each
        // of them was escaped or dropped.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_LE(line.size(), kAuditLineMax);
        EXPECT_LT(line.size(), 64u * 1024u);
        std::string why;
        strict_json::Checker c(line);
        EXPECT_TRUE(c.Valid(&why)) << why;
    }
}

TEST(AuditRecord, ABufferTooSmallWritesNothing) {
    const AuditRecord r = Full();
    const size_t need = Format(r).size();
    std::string out(need, 'x');
    EXPECT_EQ(FormatAuditRecord(r, &out[0], need), 0u);  // no room for the terminator
    // The size counts the NUL that std::string keeps behind its need characters, so one byte more
    // than the line is exactly enough.
    EXPECT_EQ(FormatAuditRecord(r, &out[0], need + 1), need);
}

}  // namespace
