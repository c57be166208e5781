// CheckSSLList with arbitrary SSL= rules and arbitrary peer and issuer
// names. Input: a flag byte (trace, quiet, self-signed allowed, how rules
// are stored), then '\n'-separated texts: the peer name, the issuer name,
// the MCA user of the channel definition, then the rules. The names are
// handed over as the agent hands them: a pointer to exactly their bytes
// and their length.
#include <cstdint>
#include <cstring>

#include "checks/checks.h"
#include "rule_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    RuleInput in(data, size);
    ExitInstanceState state;
    std::unique_ptr<WorkStorage> ws = DecisionStorage(in.flags, &state);
    const bool raw = in.flags & 0x80;
    for (size_t i = 3; i < in.texts.size() && i < 3 + 300; ++i)
        StoreRule(ws.get(), "SSL=", in.Text(i), raw, ws->set.SSLList, &ws->set.lSSLCount, kSSLListMax);

    Exact peer(in.Text(0)), issuer(in.Text(1));
    std::unique_ptr<MQCD> cd(new MQCD());
    std::unique_ptr<MQCXP> cxp(new MQCXP());
    cd->Version = kMQCDCurrentVersion;
    cxp->Version = kMQCXPCurrentVersion;
    std::memset(cd->MCAUserIdentifier, ' ', sizeof cd->MCAUserIdentifier);
    const std::string &mca = in.Text(2);
    std::memcpy(cd->MCAUserIdentifier, mca.data(), mca.size() < 12 ? mca.size() : 12);
    cd->SSLPeerNamePtr = peer.size ? peer.bytes.get() : nullptr;
    cd->SSLPeerNameLength = static_cast<MQLONG>(peer.size);
    cxp->SSLRemCertIssNamePtr = issuer.size ? issuer.bytes.get() : nullptr;
    cxp->SSLRemCertIssNameLength = static_cast<MQLONG>(issuer.size);

    const CheckResult rc = CheckSSLList(cd.get(), cxp.get(), ws.get());
    if (rc != CheckResult::kPass && rc != CheckResult::kRefuse) __builtin_trap();
    if (std::memchr(ws->conn.SSLPeer, '\0', sizeof ws->conn.SSLPeer) == nullptr) __builtin_trap();
    const size_t kept = FieldLen(state.LongMCAUser, sizeof state.LongMCAUser);
    if (kept >= sizeof state.LongMCAUser) __builtin_trap();
    // A user id is only ever chosen on an accepted connection, never empty
    // and never longer than a user id may be.
    if (kept > 0 && (rc != CheckResult::kPass || kept > static_cast<size_t>(kMCAUserMax))) __builtin_trap();
    return 0;
}
