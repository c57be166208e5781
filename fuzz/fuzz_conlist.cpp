// CheckCONList with arbitrary CON= rules, connection names and user ids.
// Input: a flag byte (trace, quiet, any case, blank users, RespectMCA, how
// rules are stored), then '\n'-separated texts: the connection name, the
// remote user id, the MCA user of the channel definition, then the rules.
// Host names resolve through the fuzz sandbox's own hosts file only.
#include <cstdint>
#include <cstring>

#include "checks/checks.h"
#include "rule_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    RuleInput in(data, size);
    ExitInstanceState state;
    std::unique_ptr<WorkStorage> ws = DecisionStorage(in.flags, &state);
    const bool raw = in.flags & 0x80;
    for (size_t i = 3; i < in.texts.size() && i < 3 + 80; ++i)
        StoreRule(ws.get(), "CON=", in.Text(i), raw, ws->set.CONList, &ws->set.lCONCount, kConListMax);
    CopyField(ws->conn.ConName, sizeof ws->conn.ConName, in.Text(0).data(), in.Text(0).size(), nullptr);
    CopyField(ws->conn.RemUID, sizeof ws->conn.RemUID, in.Text(1).data(), in.Text(1).size(), nullptr);
    if (ws->set.bUseridAnyCase) i_strupr(ws->conn.RemUID);

    std::unique_ptr<MQCD> cd(new MQCD());
    cd->Version = (in.flags & 0x40) ? 1 : kMQCDCurrentVersion;
    std::memset(cd->MCAUserIdentifier, ' ', sizeof cd->MCAUserIdentifier);
    const std::string &mca = in.Text(2);
    std::memcpy(cd->MCAUserIdentifier, mca.data(), mca.size() < 12 ? mca.size() : 12);
    char before[kConListMax][kRuleSize];
    std::memcpy(before, ws->set.CONList, sizeof before);

    const CheckResult rc = CheckCONList(cd.get(), ws.get());
    if (rc != CheckResult::kPass && rc != CheckResult::kRefuse) __builtin_trap();
    if (std::memcmp(before, ws->set.CONList, sizeof before) != 0) __builtin_trap();  // the rules stay as they were
    const size_t kept = FieldLen(state.LongMCAUser, sizeof state.LongMCAUser);
    if (kept >= sizeof state.LongMCAUser) __builtin_trap();
    if (kept > 0 && (rc != CheckResult::kPass || kept > static_cast<size_t>(kMCAUserMax))) __builtin_trap();
    return 0;
}
