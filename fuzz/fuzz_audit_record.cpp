// Fuzz target for the audit record's formatter. Input: the record's texts,
// separated by NUL bytes, in the order of the record. Every record must
// come out as one line of valid JSON within kAuditLineMax.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "log/audit.h"
#include "strict_json.h"

// Splits the input into the record's texts, derives the numbers and flags from lengths, formats
// once and aborts on any broken rule, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string_view> parts;
    const char *p = reinterpret_cast<const char *>(data);
    size_t from = 0;
    // Runs one step past the last byte so the text after the final NUL is kept too; testing i ==
    // size first keeps p[size] unread.
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || p[i] == '\0') {
            parts.emplace_back(p + from, i - from);
            from = i + 1;
        }
    }
    // Texts the input is too short to supply come out empty.
    auto part = [&](size_t n) { return n < parts.size() ? parts[n] : std::string_view(); };
    AuditRecord r{};
    r.millis = static_cast<int>(part(0).size());
    // Negative up to size 515 (-45), positive from 516 (52).
    r.utcOffset = static_cast<long>(size) * 97 - 50000;
    r.qmgr = part(0);
    r.channel = part(1);
    r.channelType = part(2);
    r.reason = part(3);
    r.scydata = part(4);
    r.conname = part(5);
    r.remoteUser = part(6);
    // The optional members hang on size modulo 2, 3, 5, 7 and 11, which share no factor, so every
    // combination occurs at some size.
    r.hasPartner = size % 2;
    r.partner = part(7);
    r.sslPeer = part(8);
    r.sslIssuer = part(9);
    r.definitionMcaUser = part(10);
    r.hasClientUser = size % 3 == 0;
    r.clientUser = part(11);
    r.outcome = "refused";
    r.filter = part(12);
    r.hasRule = size % 5 == 0;
    r.ruleFile = part(13);
    r.ruleText = part(14);
    r.hasMcaUser = size % 7 == 0;
    r.mcaShort = part(15);
    r.mcaLong = part(16);
    r.limit = size % 11 == 0 ? 5 : -1;
    r.active = 3;
    // Reused between inputs, so only the first n bytes belong to this record.
    static std::string out(kAuditLineMax + 1, '\0');
    const size_t n = FormatAuditRecord(r, &out[0], out.size());
    if (n == 0 || n > kAuditLineMax || out[n - 1] != '\n') std::abort();
    const std::string line(out.data(), n - 1);
    if (line.find('\n') != std::string::npos) std::abort();
    strict_json::Checker c(line);
    std::string why;
    if (!c.Valid(&why)) std::abort();
    return 0;
}
