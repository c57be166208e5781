// The whole exit through BlockExit, driven as a channel agent drives it but
// with arbitrary records: each input plays one to three channel instances,
// each a short sequence of calls with reasons, record versions, exit ids,
// null or valid pointers, lengths and ExitUserArea contents drawn from the
// input, then ends every instance with an MQXR_TERM carrying the anchor the
// exit gave it. After each call the records are compared with their copies
// from before it: the exit may change only the fields it is documented to
// write. After each input every instance state must be gone again.
//
// Each record lives in its own heap block of exactly the length its
// Version gives it, and every block a pointer field names holds exactly the
// bytes the input chose, so AddressSanitizer reports any read past what the
// agent really handed over. Lengths are honest for valid pointers (at most
// the block's size, or zero or negative); a null pointer may come with any
// length.
//
// Input layout (every read past the end gives 0, so a short input is a
// plain, realistic session):
//   byte 0          parameter file and discovery variant (kVariants)
//   byte 1          number of instances, 1 + b % 3
//   per instance:
//     20 control bytes   calls, 8 call bytes, MQCD/MQCXP version, exit id,
//                        channel type, two pointer-null masks, CSP
//                        authentication type, FAP level, SSLClientAuth,
//                        DataLength value, agent buffer length
//     16 bytes           the garbage an ExitUserArea may be filled with
//     text fields        kTextFields order: a mode byte, then its bytes
//     pointed-at texts   a mode byte, then its bytes, for the MQCSP user
//                        id and password, the long MCA and remote user
//                        ids, the SSL peer and issuer names and the agent
//                        buffer (FillPointed)
//   A call byte: low nibble the reason (kCalls), bits 4-5 the ExitUserArea
//   (0 as the last call left it, 1 the anchor the last MQXR_INIT left,
//   2 zeroed, 3 garbage), bit 6 a null MQCD, bit 7 null DataLength and
//   agent buffer pointers.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The module's own entry point, compiled into this target, so that every
// input enters through BlockExit exactly as the channel agent calls it.
#include "exit/entry.cpp"
#include "exit/state.h"
#include "sandbox.h"

namespace {

[[noreturn]] void Fail(const char *what, long a = 0, long b = 0) {
    std::fprintf(stderr, "fuzz_blockexit: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

// ---- reading the input ----------------------------------------------------

class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    // Copies up to n bytes into dst; returns how many there were.
    size_t Take(void *dst, size_t n) {
        size_t k = static_cast<size_t>(end_ - p_);
        if (k > n) k = n;
        if (k) std::memcpy(dst, p_, k);
        p_ += k;
        return k;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// A heap block of exactly n bytes (n may be 0: a valid pointer to nothing).
class Block {
public:
    Block() = default;
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { std::free(p_); }
    void Allocate(size_t n) {
        std::free(p_);
        // A block of 0 bytes is still a real pointer, with nothing readable
        // behind it (AddressSanitizer reports any read).
        p_ = static_cast<unsigned char *>(std::malloc(n));
        if (p_ == nullptr) Fail("out of memory", static_cast<long>(n));
        n_ = n;
    }
    unsigned char *data() const { return p_; }
    size_t size() const { return n_; }
    std::vector<unsigned char> Copy() const {
        return p_ ? std::vector<unsigned char>(p_, p_ + n_) : std::vector<unsigned char>();
    }

private:
    unsigned char *p_ = nullptr;
    size_t n_ = 0;
};

// ---- the records ----------------------------------------------------------

// An MQCD of the newest documented version: our declaration plus the tail
// the exit never reads.
struct CDImage {
    MQCD cd;
    unsigned char tail[kMQCDLength[12] - sizeof(MQCD)];
};
static_assert(sizeof(CDImage) == static_cast<size_t>(kMQCDLength[12]), "MQCD image length");

// Bytes the agent allocates for a record of this Version: an impossible
// version still comes in the smallest real record, one above the newest
// known in the largest.
size_t CDLength(MQLONG v) {
    return static_cast<size_t>(v < 1 ? kMQCDLength[1] : v > 12 ? kMQCDLength[12] : kMQCDLength[v]);
}
size_t CXPLength(MQLONG v) {
    return static_cast<size_t>(v < 1 ? kMQCXPLength[1] : v > kMQCXPCurrentVersion ? sizeof(MQCXP) : kMQCXPLength[v]);
}

constexpr MQLONG kCDVersions[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, -1, 99, INT_MIN};
constexpr MQLONG kCXPVersions[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, -1, 99};
constexpr MQLONG kOtherExitIds[] = {MQXT_CHANNEL_MSG_EXIT, MQXT_CHANNEL_SEND_EXIT, MQXT_CHANNEL_RCV_EXIT,
                                    MQXT_CHANNEL_AUTO_DEF_EXIT, 0, -1, 99};
constexpr MQLONG kChannelTypes[] = {MQCHT_SVRCONN,   MQCHT_SENDER,   MQCHT_SERVER,  MQCHT_RECEIVER,
                                    MQCHT_REQUESTER, MQCHT_ALL,      MQCHT_CLNTCONN, MQCHT_CLUSRCVR,
                                    MQCHT_CLUSSDR,   0,              -1,            99};
constexpr MQLONG kAuthTypes[] = {MQCSP_AUTH_USER_ID_AND_PWD, MQCSP_AUTH_NONE, 2, -1};
constexpr MQLONG kDataLengths[] = {0, 100, 4096, -1, INT_MAX, INT_MIN};

// The reasons a call byte chooses; kNoCXP calls with a null MQCXP.
constexpr MQLONG kNoCXP = INT_MIN;
constexpr MQLONG kCalls[16] = {MQXR_INIT,     MQXR_INIT_SEC, MQXR_SEC_PARMS,    MQXR_TERM,
                               MQXR_SEC_MSG,  MQXR_INIT_SEC, MQXR_SEC_PARMS,    MQXR_SEC_MSG,
                               MQXR_MSG,      MQXR_XMIT,     MQXR_AUTO_SVRCONN, MQXR_RETRY,
                               0,             -1,            INT_MAX,           kNoCXP};
constexpr int kMaxCalls = 8;

template <typename T, size_t N>
T Pick(const T (&table)[N], uint8_t b) {
    return table[b % N];
}

// Fills a fixed text field as the input's mode byte says.
void FillText(Input &in, char *field, size_t size, const char *value) {
    const uint8_t mode = in.Byte() % 8;
    switch (mode) {
        case 0:  // the realistic value, blank-padded
        case 7:  // the realistic value, NUL-padded
            std::memset(field, mode == 0 ? ' ' : '\0', size);
            std::memcpy(field, value, std::strlen(value) < size ? std::strlen(value) : size);
            break;
        case 1:  // some raw bytes, blank-padded
        case 6:  // some raw bytes, NUL-padded
            std::memset(field, mode == 1 ? ' ' : '\0', size);
            in.Take(field, in.Byte() % (size + 1));
            break;
        case 2:  // the whole field raw, no padding at all
            std::memset(field, 'X', size);
            in.Take(field, size);
            break;
        case 3: std::memset(field, '\0', size); break;
        case 4: std::memset(field, 0xFF, size); break;
        case 5: std::memset(field, ' ', size); break;
    }
}

// A text the agent hands over by pointer and length.
struct Pointed {
    Block block;
    bool null = true;
    MQLONG length = 0;
    void *ptr() const { return null ? nullptr : block.data(); }
};

void FillPointed(Input &in, bool null, const char *value, Pointed *out) {
    const uint8_t mode = in.Byte();
    std::string text;
    switch (mode & 3) {
        case 0: text = value; break;
        case 1: {
            text.resize(in.Byte());
            text.resize(in.Take(&text[0], text.size()));
            break;
        }
        case 2: {  // long runs: past what one log line can show
            size_t n = static_cast<size_t>(in.Byte()) * 8;
            text.assign(n, static_cast<char>(in.Byte()));
            break;
        }
        case 3: break;  // empty
    }
    out->null = null;
    const MQLONG size = static_cast<MQLONG>(text.size());
    const int lengthKind = (mode >> 2) & 7;
    if (null) {
        const MQLONG lengths[] = {0, 16, INT_MAX, -1, INT_MIN, 1, 255, 256};
        out->length = lengths[lengthKind];
        return;
    }
    // Honest for a real block: all of it, part of it, nothing, or negative.
    const MQLONG lengths[] = {size, size / 2, 0, -1, INT_MIN, size, size, size};
    out->length = lengths[lengthKind];
    out->block.Allocate(text.size());
    if (!text.empty()) std::memcpy(out->block.data(), text.data(), text.size());
}

struct TextField {
    bool inCD;  // else in the MQCXP
    size_t offset, size;
    const char *value;
};
const TextField kTextFields[] = {
    {true, offsetof(MQCD, ChannelName), 20, "APP1.SVRCONN"},
    {true, offsetof(MQCD, QMgrName), 48, "QM1"},
    {true, offsetof(MQCD, SecurityExit), 128, "Tessaryn(BlockExit)"},
    {true, offsetof(MQCD, SecurityUserData), 32, ""},
    {true, offsetof(MQCD, ConnectionName), 264, "10.1.2.3(1414)"},
    {true, offsetof(MQCD, RemoteUserIdentifier), 12, "app1"},
    {true, offsetof(MQCD, MCAUserIdentifier), 12, ""},
    {true, offsetof(MQCD, SSLCipherSpec), 32, "TLS_AES_128_GCM_SHA256"},
    {false, offsetof(MQCXP, PartnerName), 48, "QMA"},
    {false, offsetof(MQCXP, SSLCertUserid), 12, ""},
    {false, offsetof(MQCXP, ExitData), 32, ""},
};

// Fields of each record the exit may write (byte ranges [from, to)); the
// ExitUserArea only at MQXR_INIT.
struct Span {
    size_t from, to;
};
const Span kCDWritable[] = {
    {offsetof(MQCD, MCAUserIdentifier), offsetof(MQCD, MCAUserIdentifier) + 12},
    {offsetof(MQCD, RemoteUserIdentifier), offsetof(MQCD, RemoteUserIdentifier) + 12},
    {offsetof(MQCD, LongMCAUserIdLength), offsetof(MQCD, MCASecurityId)},
};
const Span kCXPWritable[] = {{offsetof(MQCXP, ExitResponse), offsetof(MQCXP, Feedback)}};
const Span kCXPAnchor = {offsetof(MQCXP, ExitUserArea), offsetof(MQCXP, ExitData)};
const Span kCSPWritable[] = {{offsetof(MQCSP, AuthenticationType), offsetof(MQCSP, Reserved1)}};

template <size_t N>
void ExpectOnly(const char *record, const std::vector<unsigned char> &before, const Block &after,
                const Span (&writable)[N], const Span *extra = nullptr) {
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after.data()[i]) continue;
        bool allowed = extra && i >= extra->from && i < extra->to;
        for (const Span &s : writable) allowed = allowed || (i >= s.from && i < s.to);
        if (!allowed) {
            std::fprintf(stderr, "fuzz_blockexit: the exit wrote %s byte %zu\n", record, i);
            std::abort();
        }
    }
}

void ExpectUnchanged(const char *what, const std::vector<unsigned char> &before, const Pointed &p) {
    if (!p.null && !before.empty() && std::memcmp(before.data(), p.block.data(), before.size()) != 0) {
        std::fprintf(stderr, "fuzz_blockexit: the exit wrote into the agent's %s\n", what);
        std::abort();
    }
}

// What the agent does with a long user id the exit handed back: it reads
// all of it.
void AgentReads(const void *ptr, MQLONG length) {
    if (ptr == nullptr || length <= 0) return;
    volatile unsigned char sink = 0;
    const unsigned char *p = static_cast<const unsigned char *>(ptr);
    for (MQLONG i = 0; i < length; ++i) sink = static_cast<unsigned char>(sink ^ p[i]);
    (void)sink;
}

// ---- one channel instance ---------------------------------------------------

struct Instance {
    int calls = 0;
    uint8_t call[kMaxCalls] = {};
    MQLONG exitId = MQXT_CHANNEL_SEC_EXIT;
    Block cd, cxp, csp;
    bool hasCSP = false;
    bool hasLongIds = false;  // the MQCD is of version 6 or later
    Pointed cspUser, cspPassword, longMca, longRemote, sslPeer, sslIssuer, agentBuffer;
    MQLONG dataLength = 0, agentBufferLength = 0, exitBufferLength = 0;
    void *exitBufferAddr = nullptr;
    unsigned char garbage[16] = {};
    std::vector<std::vector<unsigned char>> anchors;  // every ExitUserArea an MQXR_INIT left
    unsigned char agentMQCD[kMQCDLength[12]] = {};    // the MQCD as the agent built it

    MQCD *CD() const { return reinterpret_cast<MQCD *>(cd.data()); }
    MQCXP *CXP() const { return reinterpret_cast<MQCXP *>(cxp.data()); }
};

void Build(Input &in, Instance *s) {
    s->calls = 1 + in.Byte() % kMaxCalls;
    for (uint8_t &c : s->call) c = in.Byte();
    const MQLONG cdVersion = Pick(kCDVersions, in.Byte());
    const MQLONG cxpVersion = Pick(kCXPVersions, in.Byte());
    const uint8_t id = in.Byte();
    s->exitId = id < 0xF0 ? MQXT_CHANNEL_SEC_EXIT : Pick(kOtherExitIds, id);
    const MQLONG channelType = Pick(kChannelTypes, in.Byte());
    const uint8_t nullsA = in.Byte(), nullsB = in.Byte();
    const MQLONG authType = Pick(kAuthTypes, in.Byte());
    const MQLONG fap = in.Byte();
    const MQLONG clientAuth = static_cast<MQLONG>(in.Byte() % 3) - 1;
    s->dataLength = Pick(kDataLengths, in.Byte());
    const uint8_t agentBufferMode = in.Byte();
    in.Take(s->garbage, sizeof s->garbage);

    CDImage cdImage;
    std::memset(&cdImage, 0, sizeof cdImage);
    MQCXP cxpImage;
    std::memset(&cxpImage, 0, sizeof cxpImage);
    for (const TextField &f : kTextFields) {
        char *base = f.inCD ? reinterpret_cast<char *>(&cdImage) : reinterpret_cast<char *>(&cxpImage);
        FillText(in, base + f.offset, f.size, f.value);
    }
    FillPointed(in, nullsA & 0x20, "app1user", &s->cspUser);
    FillPointed(in, nullsA & 0x40, "secret", &s->cspPassword);
    FillPointed(in, nullsB & 0x01, "app1", &s->longMca);
    FillPointed(in, nullsB & 0x02, "app1", &s->longRemote);
    FillPointed(in, nullsB & 0x04, "CN=client1,OU=Apps,O=Example,C=GB", &s->sslPeer);
    FillPointed(in, nullsB & 0x08, "CN=Example CA,O=Example,C=GB", &s->sslIssuer);
    FillPointed(in, nullsA & 0x04, "TSH agent data", &s->agentBuffer);
    s->agentBufferLength = s->agentBuffer.null ? static_cast<MQLONG>(agentBufferMode) : s->agentBuffer.length;
    s->exitBufferLength = nullsA & 0x08 ? 0 : 4096;
    s->exitBufferAddr = nullptr;

    MQCD &d = cdImage.cd;
    d.Version = cdVersion;
    d.ChannelType = channelType;
    d.TransportType = 2;
    d.MaxMsgLength = 4194304;
    d.LongMCAUserIdPtr = s->longMca.ptr();
    d.LongMCAUserIdLength = s->longMca.length;
    d.LongRemoteUserIdPtr = s->longRemote.ptr();
    d.LongRemoteUserIdLength = s->longRemote.length;
    d.SSLPeerNamePtr = s->sslPeer.ptr();
    d.SSLPeerNameLength = s->sslPeer.length;
    d.SSLClientAuth = clientAuth;
    const size_t cdLength = CDLength(cdVersion);
    s->hasLongIds = cdLength >= static_cast<size_t>(kMQCDLength[6]);
    s->cd.Allocate(cdLength);
    std::memcpy(s->cd.data(), &cdImage, cdLength);
    std::memcpy(s->agentMQCD, &cdImage, cdLength);

    const size_t cxpLength = CXPLength(cxpVersion);
    s->hasCSP = !(nullsA & 0x10) && cxpLength >= static_cast<size_t>(kMQCXPLength[6]);
    if (s->hasCSP) {
        MQCSP p;
        std::memset(&p, 0, sizeof p);
        std::memcpy(p.StrucId, "CSP ", 4);
        p.Version = 1;
        p.AuthenticationType = authType;
        p.CSPUserIdPtr = s->cspUser.ptr();
        p.CSPUserIdLength = s->cspUser.length;
        p.CSPPasswordPtr = s->cspPassword.ptr();
        p.CSPPasswordLength = s->cspPassword.length;
        s->csp.Allocate(sizeof p);
        std::memcpy(s->csp.data(), &p, sizeof p);
    }
    MQCXP &x = cxpImage;
    std::memcpy(x.StrucId, "CXP ", 4);
    x.Version = cxpVersion;
    x.MaxSegmentLength = 32768;
    x.FAPLevel = fap;
    x.SSLRemCertIssNamePtr = s->sslIssuer.ptr();
    x.SSLRemCertIssNameLength = s->sslIssuer.length;
    x.SecurityParms = s->hasCSP ? reinterpret_cast<MQCSP *>(s->csp.data()) : nullptr;
    x.SharingConversations = 10;
    s->cxp.Allocate(cxpLength);
    std::memcpy(s->cxp.data(), &cxpImage, cxpLength);
}

// An instance that has ended: when the channel starts again the agent
// builds the user fields anew, so nothing the exit wrote there lives on.
void RestoreAgentFields(Instance *s) {
    const size_t fields[][2] = {
        {offsetof(MQCD, MCAUserIdentifier), 12},
        {offsetof(MQCD, RemoteUserIdentifier), 12},
        {offsetof(MQCD, LongMCAUserIdLength), offsetof(MQCD, MCASecurityId) - offsetof(MQCD, LongMCAUserIdLength)},
    };
    for (const auto &f : fields)
        if (f[0] + f[1] <= s->cd.size()) std::memcpy(s->cd.data() + f[0], s->agentMQCD + f[0], f[1]);
}

enum AreaMode { kKeep, kAnchor, kZero, kGarbage };

void Call(Instance *s, MQLONG reason, AreaMode area, bool nullCD, bool nullAgentArgs) {
    const bool noCXP = reason == kNoCXP;
    MQCXP *x = s->CXP();
    if (noCXP) reason = MQXR_INIT_SEC;
    x->ExitReason = reason;
    x->ExitId = s->exitId;
    x->ExitResponse = 0x5EC0DE;  // neither answer: the exit must always give one
    x->ExitResponse2 = 0;
    if (area == kAnchor && !s->anchors.empty())
        std::memcpy(x->ExitUserArea, s->anchors.back().data(), sizeof x->ExitUserArea);
    if (area == kZero) std::memset(x->ExitUserArea, 0, sizeof x->ExitUserArea);
    if (area == kGarbage) {
        // The fuzzer learns the states' addresses from the registry's
        // comparisons; garbage that names a live state would be an agent
        // handing one instance's area to another, which no agent does.
        while (FindInstanceState(s->garbage) != nullptr) s->garbage[0] ^= 1;
        std::memcpy(x->ExitUserArea, s->garbage, sizeof x->ExitUserArea);
    }

    const std::vector<unsigned char> cdBefore = s->cd.Copy(), cxpBefore = s->cxp.Copy(), cspBefore = s->csp.Copy();
    const std::vector<unsigned char> userBefore = s->cspUser.block.Copy(), passwordBefore = s->cspPassword.block.Copy(),
                                     mcaBefore = s->longMca.block.Copy(), remoteBefore = s->longRemote.block.Copy(),
                                     peerBefore = s->sslPeer.block.Copy(), issuerBefore = s->sslIssuer.block.Copy(),
                                     bufferBefore = s->agentBuffer.block.Copy();
    MQLONG dataLength = s->dataLength, agentBufferLength = s->agentBufferLength,
           exitBufferLength = s->exitBufferLength;
    void *exitBufferAddr = s->exitBufferAddr;

    BlockExit(noCXP ? nullptr : x, nullCD ? nullptr : s->CD(), nullAgentArgs ? nullptr : &dataLength,
              nullAgentArgs ? nullptr : &agentBufferLength, nullAgentArgs ? nullptr : s->agentBuffer.ptr(),
              nullAgentArgs ? nullptr : &exitBufferLength, nullAgentArgs ? nullptr : &exitBufferAddr);

    if (!noCXP && x->ExitResponse != MQXCC_OK && x->ExitResponse != MQXCC_SUPPRESS_FUNCTION)
        Fail("ExitResponse is neither MQXCC_OK nor MQXCC_SUPPRESS_FUNCTION", x->ExitResponse, reason);
    if (dataLength != s->dataLength || agentBufferLength != s->agentBufferLength ||
        exitBufferLength != s->exitBufferLength || exitBufferAddr != s->exitBufferAddr)
        Fail("the exit changed an agent buffer argument", reason);
    ExpectOnly("MQCD", cdBefore, s->cd, kCDWritable);
    ExpectOnly("MQCXP", cxpBefore, s->cxp, kCXPWritable, reason == MQXR_INIT ? &kCXPAnchor : nullptr);
    if (s->hasCSP) {
        ExpectOnly("MQCSP", cspBefore, s->csp, kCSPWritable);
        const MQCSP *p = reinterpret_cast<const MQCSP *>(s->csp.data());
        MQLONG authBefore;
        std::memcpy(&authBefore, cspBefore.data() + offsetof(MQCSP, AuthenticationType), sizeof authBefore);
        if (p->AuthenticationType != authBefore && p->AuthenticationType != MQCSP_AUTH_NONE)
            Fail("AuthenticationType changed to something else than MQCSP_AUTH_NONE", p->AuthenticationType);
    }
    ExpectUnchanged("CSP user id", userBefore, s->cspUser);
    ExpectUnchanged("CSP password", passwordBefore, s->cspPassword);
    ExpectUnchanged("long MCA user id", mcaBefore, s->longMca);
    ExpectUnchanged("long remote user id", remoteBefore, s->longRemote);
    ExpectUnchanged("SSL peer name", peerBefore, s->sslPeer);
    ExpectUnchanged("SSL issuer name", issuerBefore, s->sslIssuer);
    ExpectUnchanged("agent buffer", bufferBefore, s->agentBuffer);

    if (noCXP) return;
    if (reason == MQXR_INIT) {
        std::vector<unsigned char> anchor(x->ExitUserArea, x->ExitUserArea + sizeof x->ExitUserArea);
        bool known = false;
        for (const auto &a : s->anchors) known = known || a == anchor;
        if (!known) s->anchors.push_back(anchor);
    }
    if (reason == MQXR_TERM) {
        RestoreAgentFields(s);
        return;
    }
    // Long user ids the exit handed back are read by the agent right away.
    if (s->hasLongIds) {
        const MQCD *d = s->CD();
        auto changed = [&](size_t off, size_t n) {
            return std::memcmp(cdBefore.data() + off, s->cd.data() + off, n) != 0;
        };
        if (changed(offsetof(MQCD, LongMCAUserIdPtr), 8) || changed(offsetof(MQCD, LongMCAUserIdLength), 4))
            AgentReads(d->LongMCAUserIdPtr, d->LongMCAUserIdLength);
        if (changed(offsetof(MQCD, LongRemoteUserIdPtr), 8) || changed(offsetof(MQCD, LongRemoteUserIdLength), 4))
            AgentReads(d->LongRemoteUserIdPtr, d->LongRemoteUserIdLength);
    }
}

// The agent ends the instance: one MQXR_TERM for every anchor it was given.
void End(Instance *s) {
    for (const auto &anchor : s->anchors) {
        std::memcpy(s->CXP()->ExitUserArea, anchor.data(), anchor.size());
        s->exitId = MQXT_CHANNEL_SEC_EXIT;
        Call(s, MQXR_TERM, kKeep, false, false);
    }
}

// ---- the sandbox's queue-manager files ---------------------------------------

constexpr const char *kExitsDir = "/var/mqm/exits";
constexpr const char *kIniPath = "/var/mqm/exits/Tessaryn.ini";

// Parameter files an input may choose; null for none. "Bogus=1;" and the
// one without mqs.ini break discovery itself; the rule files come last, so
// the seeds keep the files they were made for.
struct Variant {
    const char *ini;
    bool mqsIni;
};
const Variant kVariants[] = {
    {"# fuzz\n", true},
    {nullptr, true},
    {"USESECPARMS=Y;\n", true},
    {"USESECPARMS=Y;\nSECPARMSOFF=Y;\n", true},
    {"Userids=app1,bob;\nBlockUsers=root;\nUseridUpperLowerCase=*;\nTERM=N;\n", true},
    {"LogFormat=MCU;\nINCQMGR=Y;\nQMGR_SHORT_NAME=QMONE;\nFAP=9;\nAllowBlankUserID=Y;\n", true},
    {"MAXCHL=APP*;5;\n", true},
    {"Patterns=10.1.*;\nCON=10.1.*;USER=app*;MCA=app;\nSSL=CN=client*;MCA=CN;\nPartnerName=QMA,QMB;\nASC=Y;\n", true},
    {"QMGR=QM1;\nCHANNEL=APP1.*;\nBlockMqmUsers=Y;\nRespectMCA=Y;\nCHANNEL=*;\nTERM=Y;\n", true},
    {"Bogus=1;\n", true},
    {"# fuzz\n", false},
    // CON= and SSL= rules of every action, at their limits and beyond.
    {"AllowBlankUserID=Y;\nCON=10.*;app*,BLANK_USERID;MCA=*;\nCON=peer.tsrn.test;*;MCA=peeruser;\nCON=*;*;BLOCK;\n",
     true},
    {"RespectMCA=Y;\nCON=*;*;MCA=app1;\nSSL=CN=*,O=*;MCA=CN(1,8);\nSSL=CN=*;MCA=OU(2,40);\n", true},
    {"ASC=N;\nSSL=C=DK,O=ACME*,OU=*,L=*,CN=pay-*,ST=*,PC=#*;MCA=CN(99,32);\nSSL=O=x;MCA=fixed;\n"
     "SSL=CN=[a-z]*;MCA=CN(1,12);\nSSL=CN=*;MCA=ZZ(1,4);\nSSL=CN=*;BLOCK;\n",
     true},
    {"UseridUpperLowerCase=*;\nCON=*;app*;MCA=*;\nCON=10.1.*;;;MCA=x;\nSSL=;;CN=*;;MCA=*;\nSSL=CN=*;\n", true},
};
int gVariant = -1;

void UseVariant(int v) {
    if (v == gVariant) return;
    const Variant &now = kVariants[v];
    if (gVariant < 0 || kVariants[gVariant].mqsIni != now.mqsIni) {
        if (now.mqsIni)
            sandbox::WriteFile("/var/mqm/mqs.ini",
                               "AllQueueManagers:\n   DefaultPrefix=/var/mqm\n"
                               "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n");
        else
            unlink("/var/mqm/mqs.ini");
    }
    if (now.ini)
        sandbox::WriteFile(kIniPath, now.ini);
    else
        unlink(kIniPath);
    gVariant = v;
}

void Prepare() {
    static bool done = false;
    if (done) return;
    done = true;
    sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini",
                       "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n   ExitsDefaultPath64=/var/mqm/exits64\n");
    mkdir(kExitsDir, 0775);
}

// The logs (one file per name when the log format holds names) are
// removed every so often, so the sandbox's /var/mqm stays small.
void TrimLogs() {
    static unsigned runs = 0;
    if (++runs % 64 != 0) return;
    DIR *dir = opendir(kExitsDir);
    if (dir == nullptr) return;
    while (const dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, "Tessaryn.ini") == 0 || e->d_name[0] == '.') continue;
        unlink((std::string(kExitsDir) + "/" + e->d_name).c_str());
    }
    closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Prepare();
    TrimLogs();
    Input in(data, size);
    UseVariant(in.Byte() % (sizeof kVariants / sizeof kVariants[0]));
    const long liveBefore = LiveInstanceStates();

    std::vector<Instance> instances(1 + in.Byte() % 3);
    for (Instance &s : instances) Build(in, &s);
    // The instances' calls interleave: each takes its next call in turn.
    for (int step = 0; step < kMaxCalls; ++step)
        for (Instance &s : instances) {
            if (step >= s.calls) continue;
            const uint8_t c = s.call[step];
            Call(&s, kCalls[c & 15], static_cast<AreaMode>((c >> 4) & 3), c & 0x40, c & 0x80);
        }
    for (Instance &s : instances) End(&s);

    if (LiveInstanceStates() != liveBefore) Fail("instance states left behind", LiveInstanceStates(), liveBefore);
    return 0;
}
