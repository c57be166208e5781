/*
 * Plays the queue manager's side of a channel security exit: it loads the exit library, builds the
 * channel records, calls the exit reason by reason and reports what each call changed. RunSession
 * drives one or more instances of a loaded module through a sequence of reasons. Each instance
 * keeps its records and the strings they point to between calls, and the exit's own state travels
 * in ExitUserArea. A log watch started before the first call picks out the lines written during
 * the run. An instance's destructor may still call the exit, so the library must stay loaded until
 * its instances are gone.
 */
#include "agent.h"
#include "table_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

// ---- loading the module: the only operating-system specific part ----------
#if defined(_WIN32)
#include <windows.h>

namespace {
// A null return is the sign of failure. The reason goes to error only when the caller passed one.
void *OpenModule(const std::string &path, std::string *error) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (h == nullptr && error) *error = "LoadLibrary " + path + " failed, error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(h);
}
void *FindEntry(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseModule(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
}  // namespace
#else
#include <dlfcn.h>

namespace {
void *OpenModule(const std::string &path, std::string *error) {
    // RTLD_NOW resolves undefined functions here, so a library with a missing symbol fails at load
    // and not in the middle of a channel call. RTLD_LOCAL keeps its symbols from resolving those
    // of libraries loaded later.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr && error) {
        // dlerror clears its message once read, so it is called a single time and the pointer is
        // tested afterwards.
        const char *e = dlerror();
        *error = e ? e : ("cannot load " + path);
    }
    return h;
}
void *FindEntry(void *handle, const char *name) { return dlsym(handle, name); }
void CloseModule(void *handle) { dlclose(handle); }
}  // namespace
#endif
// ------------------------------------------------------------------------------

namespace tsrn_sim {

namespace {

// Half-open, so the end can be given as the offset of the next field that must stay untouched.
struct Range {
    size_t from, to;  // [from, to)
};

// Bytes of the records an exit is allowed to write.
const Range kCDWritable[] = {
    {offsetof(MQCD, MCAUserIdentifier), offsetof(MQCD, MCAUserIdentifier) + 12},
    {offsetof(MQCD, RemoteUserIdentifier), offsetof(MQCD, RemoteUserIdentifier) + 12},
    {offsetof(MQCD, LongMCAUserIdLength), offsetof(MQCD, MCASecurityId)},
};
// The first range ends before Feedback, so a change to Feedback itself is reported. The second
// covers ExitUserArea, where the exit keeps its state between calls.
const Range kCXPWritable[] = {
    {offsetof(MQCXP, ExitResponse), offsetof(MQCXP, Feedback)},
    {offsetof(MQCXP, ExitUserArea), offsetof(MQCXP, ExitData)},
};
const Range kCSPWritable[] = {
    {offsetof(MQCSP, AuthenticationType), offsetof(MQCSP, Reserved1)},
};

template <size_t N>
bool Allowed(const Range (&ranges)[N], size_t at) {
    for (const Range &r : ranges)
        if (at >= r.from && at < r.to) return true;
    return false;
}

// Neighbouring changed bytes are joined into one entry with an inclusive end: changes at offsets 4
// to 7 of an MQCD give "MQCD[4..7]". An unchanged or allowed byte in between splits the run in
// two.
template <size_t N>
void DiffBytes(const char *name, const std::vector<unsigned char> &before, const std::vector<unsigned char> &after,
               const Range (&allowed)[N], std::vector<std::string> *out) {
    size_t n = std::min(before.size(), after.size());
    for (size_t i = 0; i < n;) {
        if (before[i] == after[i] || Allowed(allowed, i)) {
            ++i;
            continue;
        }
        // Byte i has just passed the same tests, so j moves at least one step. That keeps j - 1
        // from falling below i and makes the outer loop advance.
        size_t j = i;
        while (j < n && before[j] != after[j] && !Allowed(allowed, j)) ++j;
        out->push_back(std::string(name) + "[" + std::to_string(i) + ".." + std::to_string(j - 1) + "]");
        i = j;
    }
}

// The table is indexed by version. A version outside 1 to 12 gets the length of version 12, so a
// record with an odd version number still has room for every field up to there.
size_t CDLength(MQLONG version) {
    if (version >= 1 && version <= 12) return static_cast<size_t>(kMQCDLength[version]);
    return static_cast<size_t>(kMQCDLength[12]);
}
size_t CXPLength(MQLONG version) {
    if (version >= 1 && version <= 9) return static_cast<size_t>(kMQCXPLength[version]);
    return static_cast<size_t>(kMQCXPLength[9]);
}

// Writes text into a blank-padded field, cut to its size.
void PutText(char *field, size_t size, const std::string &text) {
    // The blanks go in first, then the text over them: "ABC" in a 12-byte field leaves nine
    // blanks. No NUL is written, so readers must go by the field's size.
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Keeps blanks and NULs, so Call also notices a change that touches only the padding.
std::string FieldText(const char *field, size_t size) { return std::string(field, size); }

// A blank-padded field without its trailing blanks, cut at a NUL.
std::string Trimmed(const char *field, size_t size) {
    // The NUL is looked for first and the blanks are trimmed from there backwards, so a field
    // holding AB, two blanks, a NUL and leftovers yields "AB".
    size_t n = 0;
    while (n < size && field[n] != '\0') ++n;
    while (n > 0 && field[n - 1] == ' ') --n;
    return std::string(field, n);
}

struct NameValue {
    const char *name;
    MQLONG value;
};
// Listed without the MQXR_ prefix, because ParseNamed strips it before comparing. An entry added
// with its prefix would not be found by name.
const NameValue kReasons[] = {
    {"INIT", MQXR_INIT},
    {"TERM", MQXR_TERM},
    {"MSG", MQXR_MSG},
    {"XMIT", MQXR_XMIT},
    {"SEC_MSG", MQXR_SEC_MSG},
    {"INIT_SEC", MQXR_INIT_SEC},
    {"RETRY", MQXR_RETRY},
    {"AUTO_CLUSSDR", MQXR_AUTO_CLUSSDR},
    {"AUTO_RECEIVER", MQXR_AUTO_RECEIVER},
    {"AUTO_SVRCONN", MQXR_AUTO_SVRCONN},
    {"AUTO_CLUSRCVR", MQXR_AUTO_CLUSRCVR},
    {"SEC_PARMS", MQXR_SEC_PARMS},
};
// These names carry their prefix, since the table is used for output through NameOf and not for
// parsing.
const NameValue kResponses[] = {
    {"MQXCC_OK", MQXCC_OK},
    {"MQXCC_SUPPRESS_FUNCTION", MQXCC_SUPPRESS_FUNCTION},
    {"MQXCC_SKIP_FUNCTION", MQXCC_SKIP_FUNCTION},
    {"MQXCC_SEND_AND_REQUEST_SEC_MSG", MQXCC_SEND_AND_REQUEST_SEC_MSG},
    {"MQXCC_SEND_SEC_MSG", MQXCC_SEND_SEC_MSG},
    {"MQXCC_SUPPRESS_EXIT", MQXCC_SUPPRESS_EXIT},
    {"MQXCC_CLOSE_CHANNEL", MQXCC_CLOSE_CHANNEL},
    {"MQXCC_REQUEST_ACK", MQXCC_REQUEST_ACK},
    {"MQXCC_FAILED", MQXCC_FAILED},
};
const NameValue kChannelTypes[] = {
    {"SENDER", MQCHT_SENDER},   {"SERVER", MQCHT_SERVER},     {"RECEIVER", MQCHT_RECEIVER},
    {"REQUESTER", MQCHT_REQUESTER}, {"ALL", MQCHT_ALL},       {"CLNTCONN", MQCHT_CLNTCONN},
    {"SVRCONN", MQCHT_SVRCONN}, {"CLUSRCVR", MQCHT_CLUSRCVR}, {"CLUSSDR", MQCHT_CLUSSDR},
};

std::string Upper(std::string s) {
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char for bytes above 0x7F.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Accepts what strtol accepts as long as nothing follows the digits: "-1" and " 12" pass, "12x"
// and "12 " do not. On failure out is left alone.
bool ParseNumber(const std::string &text, MQLONG *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // Text without digits leaves end at its start, so the test for the closing NUL rejects that as
    // well.
    if (end == nullptr || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<MQLONG>(v);
    return true;
}

// Case is ignored and the prefix is optional: "mqxr_init_sec" becomes "INIT_SEC" and matches the
// table.
template <size_t N>
bool ParseNamed(const NameValue (&table)[N], const char *prefix, const std::string &text, MQLONG *out) {
    std::string t = Upper(text);
    if (t.rfind(prefix, 0) == 0) t = t.substr(std::strlen(prefix));
    for (const NameValue &nv : table)
        if (t == nv.name) {
            *out = nv.value;
            return true;
        }
    // A plain number is taken as it is, so a caller can also use a value that has no name in the
    // table.
    return ParseNumber(text, out);
}

template <size_t N>
std::string NameOf(const NameValue (&table)[N], MQLONG v) {
    for (const NameValue &nv : table)
        if (nv.value == v) return nv.name;
    // A value without a name is shown in decimal, a form ParseNamed reads back.
    return std::to_string(v);
}

}  // namespace

// ---- Module ---------------------------------------------------------------------

std::unique_ptr<Module> Module::Load(const std::string &path, std::string *error) {
    void *h = OpenModule(path, error);
    if (h == nullptr) return nullptr;
    void *entry = FindEntry(h, "BlockExit");
    if (entry == nullptr) {
        if (error) *error = path + " exports no BlockExit";
        // No Module owns the handle yet, so it has to be closed here. Once handle_ is set below,
        // the destructor does it.
        CloseModule(h);
        return nullptr;
    }
    std::unique_ptr<Module> m(new Module());
    m->handle_ = h;
    m->entry_ = reinterpret_cast<MQ_CHANNEL_EXIT_FN *>(entry);
    // This export is optional. Without it verdict_ is null and LastVerdict answers with an empty
    // string.
    m->verdict_ = reinterpret_cast<VerdictFn *>(FindEntry(h, "TessarynLastVerdict"));
    m->path_ = path;
    return m;
}

Module::~Module() {
    if (handle_) CloseModule(handle_);
}

std::string Module::LastVerdict(const void *cxp) const {
    if (verdict_ == nullptr) return "";
    std::vector<char> buf(4096);
    long n = verdict_(1, cxp, buf.data(), static_cast<long>(buf.size()));
    // A result as large as the buffer or larger counts as not fitting, and the call is repeated
    // with one byte more than reported: 5000 leads to a buffer of 5001.
    if (n >= static_cast<long>(buf.size())) {
        buf.resize(static_cast<size_t>(n) + 1);
        n = verdict_(1, cxp, buf.data(), static_cast<long>(buf.size()));
    }
    // Zero, a negative result, or a second answer that still does not fit gives an empty verdict
    // and not a cut one.
    if (n <= 0 || n >= static_cast<long>(buf.size())) return "";
    return std::string(buf.data(), static_cast<size_t>(n));
}

void Module::CallRaw(void *cxp, void *cd, MQLONG *dataLength, MQLONG *agentBufferLength, void *agentBuffer,
                     MQLONG *exitBufferLength, void **exitBufferAddr) const {
    entry_(cxp, cd, dataLength, agentBufferLength, agentBuffer, exitBufferLength, exitBufferAddr);
}

// For calls that carry no message data: the agent buffer is null and the lengths are zero, but the
// exit still gets valid addresses to write to. What it leaves in them is dropped.
void Module::Call(void *cxp, void *cd) const {
    MQLONG dataLength = 0, agentBufferLength = 0, exitBufferLength = 0;
    void *exitBufferAddr = nullptr;
    CallRaw(cxp, cd, &dataLength, &agentBufferLength, nullptr, &exitBufferLength, &exitBufferAddr);
}

// ---- Instance ----------------------------------------------------------------------

Instance::Instance(const Module &module, const ChannelOptions &o)
    : module_(module),
      sslPeer_(o.sslPeer),
      sslIssuer_(o.sslIssuer),
      clientUser_(o.clientUser),
      clientPassword_(o.clientPassword),
      longMca_(o.mcaUser),
      longRemote_(o.remoteUser) {
    // MQCD: as long as its version says, never shorter than our declaration.
    cd_.assign(std::max(CDLength(o.cdVersion), sizeof(MQCD)), 0);
    // The record was zeroed just above, so fields past the filled version stay null or zero. Later
    // code relies on that when it reads the long user id pointers without asking for the version.
    MQCD &d = cd();
    // Fields are written up to the end of the record's version (version 1
    // at least: a record always has its version-1 part).
    MQLONG fill = o.fillBeyondVersion ? 12 : std::min<MQLONG>(std::max<MQLONG>(o.cdVersion, 1), 12);
    // Stored as asked, even when fill was clamped: version 0 is filled like version 1, and version
    // 20 like version 12.
    d.Version = o.cdVersion;
    d.ChannelType = o.channelType;
    d.TransportType = 2;  // TCP
    PutText(d.ChannelName, sizeof d.ChannelName, o.channel);
    PutText(d.Desc, sizeof d.Desc, "");
    PutText(d.QMgrName, sizeof d.QMgrName, o.qmgr);
    PutText(d.XmitQName, sizeof d.XmitQName, "");
    PutText(d.ShortConnectionName, sizeof d.ShortConnectionName, o.conname);
    PutText(d.MCAName, sizeof d.MCAName, "");
    PutText(d.ModeName, sizeof d.ModeName, "");
    PutText(d.TpName, sizeof d.TpName, "");
    PutText(d.SecurityExit, sizeof d.SecurityExit, o.exitName);
    PutText(d.MsgExit, sizeof d.MsgExit, "");
    PutText(d.SendExit, sizeof d.SendExit, "");
    PutText(d.ReceiveExit, sizeof d.ReceiveExit, "");
    PutText(d.SecurityUserData, sizeof d.SecurityUserData, o.scydata);
    PutText(d.MsgUserData, sizeof d.MsgUserData, "");
    PutText(d.SendUserData, sizeof d.SendUserData, "");
    PutText(d.ReceiveUserData, sizeof d.ReceiveUserData, "");
    // An id too long for the short MCAUserIdentifier or RemoteUserIdentifier is cut here. Its full
    // text reaches the exit only through the long fields, filled from version 6 on.
    if (fill >= 2) {
        PutText(d.UserIdentifier, sizeof d.UserIdentifier, "");
        PutText(d.Password, sizeof d.Password, "");
        PutText(d.MCAUserIdentifier, sizeof d.MCAUserIdentifier, o.mcaUser);
        PutText(d.ConnectionName, sizeof d.ConnectionName, o.conname);
        PutText(d.RemoteUserIdentifier, sizeof d.RemoteUserIdentifier, o.remoteUser);
        PutText(d.RemotePassword, sizeof d.RemotePassword, "");
    }
    if (fill >= 3) {
        PutText(d.MsgRetryExit, sizeof d.MsgRetryExit, "");
        PutText(d.MsgRetryUserData, sizeof d.MsgRetryUserData, "");
    }
    // This is the length for the stated version, even when more fields are filled or the buffer
    // behind the record is longer.
    if (fill >= 4) d.StrucLength = static_cast<MQLONG>(CDLength(o.cdVersion));
    if (fill >= 6) {
        // The record points straight into this object's own string, so the string must not be
        // reassigned or moved while the record is in use. An empty id leaves the pointer null and
        // the length zero.
        if (!longMca_.empty()) {
            d.LongMCAUserIdPtr = &longMca_[0];
            d.LongMCAUserIdLength = static_cast<MQLONG>(longMca_.size());
        }
        if (!longRemote_.empty()) {
            d.LongRemoteUserIdPtr = &longRemote_[0];
            d.LongRemoteUserIdLength = static_cast<MQLONG>(longRemote_.size());
        }
    }
    if (fill >= 7) {
        PutText(d.SSLCipherSpec, sizeof d.SSLCipherSpec, "");
        PutText(d.LocalAddress, sizeof d.LocalAddress, "");
        // Whether a peer name was given is kept apart from its text: an empty name that was given
        // becomes a valid pointer with length 0, while none at all leaves a null pointer.
        if (o.hasSslPeer) {
            d.SSLPeerNamePtr = &sslPeer_[0];
            d.SSLPeerNameLength = static_cast<MQLONG>(sslPeer_.size());
        }
    }

    // MQCSP, when the client sent user id and password.
    hasCsp_ = o.hasClient;
    // Sized even when no client sent credentials, so Call can copy and compare it without a
    // special case.
    csp_.assign(sizeof(MQCSP), 0);
    if (hasCsp_) {
        MQCSP &s = *csp();
        std::memcpy(s.StrucId, "CSP ", 4);
        s.Version = 1;
        s.AuthenticationType = MQCSP_AUTH_USER_ID_AND_PWD;
        s.CSPUserIdPtr = &clientUser_[0];
        s.CSPUserIdLength = static_cast<MQLONG>(clientUser_.size());
        s.CSPPasswordPtr = &clientPassword_[0];
        s.CSPPasswordLength = static_cast<MQLONG>(clientPassword_.size());
    }

    // MQCXP.
    cxp_.assign(std::max(CXPLength(o.cxpVersion), sizeof(MQCXP)), 0);
    MQCXP &x = cxp();
    // Same clamping as for the MQCD, with 9 as the highest version.
    MQLONG xfill = o.fillBeyondVersion ? 9 : std::min<MQLONG>(std::max<MQLONG>(o.cxpVersion, 1), 9);
    std::memcpy(x.StrucId, "CXP ", 4);
    x.Version = o.cxpVersion;
    x.ExitId = o.exitId;
    PutText(x.ExitData, sizeof x.ExitData, "");
    if (xfill >= 3) {
        PutText(x.PartnerName, sizeof x.PartnerName, o.partner);
        x.FAPLevel = o.fapLevel;
        x.ExitNumber = 1;
    }
    if (xfill >= 6) {
        PutText(x.SSLCertUserid, sizeof x.SSLCertUserid, "");
        if (o.hasSslIssuer) {
            x.SSLRemCertIssNamePtr = &sslIssuer_[0];
            x.SSLRemCertIssNameLength = static_cast<MQLONG>(sslIssuer_.size());
        }
        // The address of csp_'s bytes is stored here, so csp_ must already have its size and must
        // not be reallocated later. With a fill below 6 the exit gets no credentials, even if the
        // client sent some.
        if (hasCsp_) x.SecurityParms = csp();
    }
    if (xfill >= 9) {
        PutText(x.RemoteProduct, sizeof x.RemoteProduct, "");
        PutText(x.RemoteVersion, sizeof x.RemoteVersion, "");
    }
}

// Tells strings held by this instance from storage the exit allocated. The position one past the
// end does not count, and an empty string contains nothing.
bool Instance::Own(const void *ptr) const {
    auto inside = [ptr](const std::string &s) {
        const char *p = static_cast<const char *>(ptr);
        return !s.empty() && p >= s.data() && p < s.data() + s.size();
    };
    return inside(longMca_) || inside(longRemote_) || inside(clientUser_) || inside(clientPassword_) ||
           inside(sslPeer_) || inside(sslIssuer_);
}

// A long user id as the agent reads it: length bytes at the pointer.
// Storage of our own is read within its bounds; the exit's storage up to a
// NUL, and not at all once the instance has ended (it has been freed).
std::string Instance::ReadLong(const void *ptr, MQLONG len) const {
    if (ptr == nullptr || len <= 0) return "";
    // The length may come from the exit, so it is capped before it decides how many bytes are
    // read.
    size_t n = static_cast<size_t>(std::min<MQLONG>(len, 1024));
    const char *p = static_cast<const char *>(ptr);
    if (Own(ptr)) {
        // The count is cut to what remains behind ptr in the string that holds it: a pointer 2
        // bytes into a 12-byte id with length 20 reads 10 bytes.
        for (const std::string *s : {&longMca_, &longRemote_, &clientUser_, &clientPassword_, &sslPeer_, &sslIssuer_})
            if (!s->empty() && p >= s->data() && p < s->data() + s->size())
                n = std::min(n, static_cast<size_t>(s->data() + s->size() - p));
        return std::string(p, n);
    }
    // The marker is not empty, so it shows up as text in place of the id, and the memory is left
    // untouched.
    if (termed_) return "<freed>";
    size_t k = 0;
    while (k < n && p[k] != '\0') ++k;
    return std::string(p, k);
}

// The first id that is not empty wins, in this order: long MCA, short MCA, long remote, short
// remote. A record of an older version has null long pointers unless filled beyond its version, so
// it falls through to the short fields.
std::string Instance::EffectiveUser() {
    MQCD &d = cd();
    std::string longMca = ReadLong(d.LongMCAUserIdPtr, d.LongMCAUserIdLength);
    if (!longMca.empty()) return longMca;
    std::string mca = Trimmed(d.MCAUserIdentifier, sizeof d.MCAUserIdentifier);
    if (!mca.empty()) return mca;
    std::string longRemote = ReadLong(d.LongRemoteUserIdPtr, d.LongRemoteUserIdLength);
    if (!longRemote.empty()) return longRemote;
    return Trimmed(d.RemoteUserIdentifier, sizeof d.RemoteUserIdentifier);
}

std::string Instance::ShortMCAUser() {
    const MQCD &d = cd();
    size_t n = 0;
    while (n < sizeof d.MCAUserIdentifier && d.MCAUserIdentifier[n] != '\0') ++n;
    while (n > 0 && d.MCAUserIdentifier[n - 1] == ' ') --n;
    return std::string(d.MCAUserIdentifier, n);
}

std::string Instance::LongMCAUser() {
    const MQCD &d = cd();
    // Below version 6 the field is not part of the record, so it is ignored even when
    // fillBeyondVersion gave it a value.
    if (d.Version < 6) return "";
    return ReadLong(d.LongMCAUserIdPtr, d.LongMCAUserIdLength);
}

// Compares addresses and not text: an equal user id in other storage gives false. It shows whether
// the exit pointed the record at the client's own string.
bool Instance::LongMCAUserIsClients() {
    const MQCD &d = cd();
    if (d.Version < 6 || clientUser_.empty()) return false;
    const char *p = static_cast<const char *>(d.LongMCAUserIdPtr);
    return p >= clientUser_.data() && p < clientUser_.data() + clientUser_.size();
}

Instance::~Instance() {
    // Set by an INIT and cleared by a TERM that carried the same user area. If it is still set,
    // the exit is owed a TERM so it can release what it keeps for this instance.
    if (!anchorLive_) return;
    MQCXP &x = cxp();
    x.ExitId = MQXT_CHANNEL_SEC_EXIT;
    x.ExitReason = MQXR_TERM;
    // The area may have changed since INIT, so the saved copy goes back in for the exit to find
    // its own state.
    std::memcpy(x.ExitUserArea, anchor_, sizeof anchor_);
    module_.Call(cxp_.data(), nullCD_ ? nullptr : cd_.data());
}

CallOutcome Instance::Call(MQLONG reason) {
    MQCXP &x = cxp();
    MQCD &d = cd();
    x.ExitReason = reason;
    // Both answers are reset so that a value left by the previous call is not read as this one's.
    // ExitUserArea is left as it stands, because it carries the exit's state from call to call.
    x.ExitResponse = MQXCC_OK;
    x.ExitResponse2 = 0;

    struct Seen {
        std::string mca, remote, longMca, longRemote;
        MQLONG longMcaLen, longRemoteLen, auth;
    };
    // Run once before and once after the exit. It copies the text, since the exit may overwrite
    // the fields or change the pointers in place.
    auto look = [&]() {
        Seen s;
        s.mca = FieldText(d.MCAUserIdentifier, sizeof d.MCAUserIdentifier);
        s.remote = FieldText(d.RemoteUserIdentifier, sizeof d.RemoteUserIdentifier);
        s.longMca = ReadLong(d.LongMCAUserIdPtr, d.LongMCAUserIdLength);
        s.longRemote = ReadLong(d.LongRemoteUserIdPtr, d.LongRemoteUserIdLength);
        s.longMcaLen = d.LongMCAUserIdLength;
        s.longRemoteLen = d.LongRemoteUserIdLength;
        s.auth = hasCsp_ ? csp()->AuthenticationType : 0;
        return s;
    };
    Seen before = look();
    // Copied after the reason and the answers were set above, so those writes do not show up as
    // changes made by the exit.
    std::vector<unsigned char> cdBefore = cd_, cxpBefore = cxp_, cspBefore = csp_;
    void *longMcaPtr = d.LongMCAUserIdPtr, *longRemotePtr = d.LongRemoteUserIdPtr;

    // Compared before the call, because the exit may change the area during TERM. A TERM with a
    // different area leaves anchorLive_ set, and the destructor then sends another with the saved
    // one.
    bool termWithAnchor = reason == MQXR_TERM && std::memcmp(x.ExitUserArea, anchor_, sizeof anchor_) == 0;
    module_.Call(cxp_.data(), nullCD_ ? nullptr : cd_.data());
    // Must be set before the second look, which would otherwise follow pointers into storage the
    // exit has just released.
    if (reason == MQXR_TERM) termed_ = true;
    if (termWithAnchor) anchorLive_ = false;
    // Saved whatever the exit answered, so a refused INIT is followed by a TERM too.
    if (reason == MQXR_INIT) {
        std::memcpy(anchor_, x.ExitUserArea, sizeof anchor_);
        anchorLive_ = true;
    }

    Seen after = look();
    // A pointer the call left alone still shows what it showed before, even
    // when the storage behind it has gone with the instance.
    if (d.LongMCAUserIdPtr == longMcaPtr && d.LongMCAUserIdLength == before.longMcaLen) after.longMca = before.longMca;
    if (d.LongRemoteUserIdPtr == longRemotePtr && d.LongRemoteUserIdLength == before.longRemoteLen)
        after.longRemote = before.longRemote;

    CallOutcome out;
    out.reason = reason;
    out.response = x.ExitResponse;
    out.response2 = x.ExitResponse2;
    // After TERM the instance is gone on the exit's side, so no verdict is asked for.
    if (reason != MQXR_TERM) out.verdict = module_.LastVerdict(cxp_.data());
    // The comparison uses the raw bytes. Only the values reported are escaped for printing.
    auto note = [&out](const char *field, const std::string &b, const std::string &a) {
        if (b != a) out.changes.push_back({field, Printable(b), Printable(a)});
    };
    note("MCAUserIdentifier", before.mca, after.mca);
    note("RemoteUserIdentifier", before.remote, after.remote);
    note("LongMCAUserId", before.longMca, after.longMca);
    note("LongMCAUserIdLength", std::to_string(before.longMcaLen), std::to_string(after.longMcaLen));
    note("LongRemoteUserId", before.longRemote, after.longRemote);
    note("LongRemoteUserIdLength", std::to_string(before.longRemoteLen), std::to_string(after.longRemoteLen));
    if (hasCsp_) note("AuthenticationType", std::to_string(before.auth), std::to_string(after.auth));

    // The fields noted above lie in the allowed ranges, so they are not listed twice. Anything
    // that lands in otherChanges is a write outside those ranges.
    DiffBytes("MQCD", cdBefore, cd_, kCDWritable, &out.otherChanges);
    DiffBytes("MQCXP", cxpBefore, cxp_, kCXPWritable, &out.otherChanges);
    DiffBytes("MQCSP", cspBefore, csp_, kCSPWritable, &out.otherChanges);
    return out;
}

// ---- names ------------------------------------------------------------------------

bool ParseReason(const std::string &text, MQLONG *reason) { return ParseNamed(kReasons, "MQXR_", text, reason); }

bool ParseSequence(const std::string &text, std::vector<MQLONG> *reasons, std::string *bad) {
    reasons->clear();
    std::stringstream ss(text);
    std::string item;
    // Items are not trimmed and an empty one between two commas is an error: "INIT,,TERM" fails
    // with an empty bad item. A comma at the very end adds no item, so "INIT," is just INIT.
    while (std::getline(ss, item, ',')) {
        MQLONG r;
        if (!ParseReason(item, &r)) {
            if (bad) *bad = item;
            return false;
        }
        reasons->push_back(r);
    }
    // Empty text produces no items at all and is refused here, with the whole text as the bad
    // part.
    if (reasons->empty()) {
        if (bad) *bad = text;
        return false;
    }
    return true;
}

std::string ReasonName(MQLONG reason) { return NameOf(kReasons, reason); }
std::string ResponseName(MQLONG response) { return NameOf(kResponses, response); }
bool ParseChannelType(const std::string &text, MQLONG *type) {
    return ParseNamed(kChannelTypes, "MQCHT_", text, type);
}
std::string ChannelTypeName(MQLONG type) { return NameOf(kChannelTypes, type); }

std::vector<MQLONG> DefaultSequence() { return {MQXR_INIT, MQXR_INIT_SEC, MQXR_SEC_PARMS, MQXR_TERM}; }

std::string Printable(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\0') {
            out += "\\0";
        } else if (c == '\\') {
            // Doubled, so a backslash in the data cannot be mistaken for the start of an escape.
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            // The escape takes four characters and a NUL. Since c is unsigned, byte 0xE9 prints as
            // \xE9 without sign extension.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// ---- LogWatch -------------------------------------------------------------------------

namespace fs = std::filesystem;

std::string LogWatch::DefaultLogDir() {
#if defined(_WIN32)
    return "";  // beside the module; the caller names it
#else
    return "/var/mqm/exits/";
#endif
}

LogWatch::LogWatch(std::vector<std::string> dirs, std::vector<std::string> trees)
    : dirs_(std::move(dirs)), trees_(std::move(trees)) {
    // The sizes are taken at construction, so lines already in the files are not counted as the
    // run's.
    Restart();
}

namespace {

// The file system a path lies on (0 when it cannot be told).
unsigned long long DeviceOf(const fs::path &path) {
#if defined(_WIN32)
    (void)path;
    // Every path then appears to lie on one file system, and no folder is left out of the walk.
    return 0;
#else
    struct stat st;
    // lstat looks at a symbolic link itself and not at its target.
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_dev) : 0;
#endif
}

// A tree is walked to the bottom and gives every regular file on its own file system. A dir gives
// only the ".log" files directly in it.
std::vector<std::string> LogFiles(const std::vector<std::string> &dirs, const std::vector<std::string> &trees) {
    std::vector<std::string> files;
    for (const std::string &tree : trees) {
        // Only the tree's own file system: what is mounted inside it (a
        // checkout under /tmp kept visible read-only, where a test runner
        // writes files of its own) is none of the run's doing.
        const unsigned long long device = DeviceOf(tree);
        std::error_code ec;
        // Errors of the walk itself go to ec and end it, keeping the files found so far. Looking
        // at a single entry uses ec2, so one that cannot be examined does not stop the rest.
        for (fs::recursive_directory_iterator it(tree, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code ec2;
            // Only a folder can be a mount of its own (a file bound over
            // one is never the exit's log): the others need no look.
            if (it->is_directory(ec2)) {
                // Takes effect at the next increment, so the mounted folder is passed over without
                // being entered.
                if (DeviceOf(it->path()) != device) it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file(ec2)) files.push_back(it->path().string());
        }
    }
    for (const std::string &dir : dirs) {
        if (dir.empty()) continue;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code ec2;
            if (!it->is_regular_file(ec2)) continue;
            if (it->path().extension() == ".log") files.push_back(it->path().string());
        }
    }
    // A file found through both a dir and a tree would have its lines reported twice. unique drops
    // only neighbouring duplicates, hence the sort first.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

long long SizeOf(const std::string &file) {
    std::error_code ec;
    auto n = fs::file_size(file, ec);
    return ec ? -1 : static_cast<long long>(n);
}

// The text of a log line after "date|time|" and, when present, the thread id.
std::string TextOf(const std::string &line) {
    // With fewer than two bars the line comes back whole. Otherwise "d|t| 42|text" gives "text",
    // while "d|t|42 text" gives "42 text", because digits count as a thread id only when a bar
    // follows them.
    size_t p = line.find('|');
    if (p == std::string::npos) return line;
    p = line.find('|', p + 1);
    if (p == std::string::npos) return line;
    std::string rest = line.substr(p + 1);
    size_t i = 0;
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t j = i;
    while (j < rest.size() && std::isdigit(static_cast<unsigned char>(rest[j]))) ++j;
    if (j > i && j < rest.size() && rest[j] == '|') return rest.substr(j + 1);
    return rest;
}

}  // namespace

void LogWatch::Restart() {
    sizes_.clear();
    for (const std::string &f : LogFiles(dirs_, trees_)) sizes_.emplace_back(f, SizeOf(f));
}

// Does not move the starting points, so a second call returns the same lines again plus any newer
// ones. Take is the variant that moves on.
std::vector<LogLine> LogWatch::Lines() const {
    std::vector<LogLine> out;
    for (const std::string &f : LogFiles(dirs_, trees_)) {
        // A file missing from sizes_ appeared after the start and is read from its beginning.
        long long from = 0;
        for (const auto &s : sizes_)
            if (s.first == f) from = s.second;
        long long size = SizeOf(f);
        if (size < from) from = 0;  // cycled away and started again
        if (size == from) continue;
        // Opened in binary because the starting point is a byte count. Carriage returns therefore
        // stay in and are removed by hand below.
        std::ifstream in(f, std::ios::binary);
        if (!in) continue;
        in.seekg(from);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back({f, line, TextOf(line)});
        }
    }
    return out;
}

std::vector<LogLine> LogWatch::Take() {
    std::vector<LogLine> out;
    std::vector<std::pair<std::string, long long>> now;
    for (const std::string &f : LogFiles(dirs_, trees_)) {
        long long from = 0;
        for (const auto &s : sizes_)
            if (s.first == f) from = s.second;
        const long long size = SizeOf(f);
        if (size < from) from = 0;  // cycled away and started again
        if (size == from || size < 0) {
            now.emplace_back(f, size);
            continue;
        }
        std::ifstream in(f, std::ios::binary);
        if (!in) continue;
        in.seekg(from);
        long long end = from;
        std::string line;
        while (std::getline(in, line)) {
            // Counts the bytes consumed, before the carriage return is dropped. getline sets eof
            // when the last line has no newline: from 100, "abc" with a newline leads to 104, and
            // a final "de" without one to 106.
            end += static_cast<long long>(line.size()) + (in.eof() ? 0 : 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back({f, line, TextOf(line)});
        }
        // The position reached is kept and not the size measured earlier, since the file may have
        // grown between the two. Otherwise those lines would be returned again next time.
        now.emplace_back(f, end);
    }
    // Replacing the list forgets files that have disappeared. One created again under the same
    // name is then read from its start.
    sizes_ = std::move(now);
    return out;
}

std::vector<std::string> LogWatch::Texts() const {
    std::vector<std::string> out;
    for (const LogLine &l : Lines()) out.push_back(l.text);
    return out;
}

// ---- sessions ---------------------------------------------------------------------------

SessionResult RunSession(const Module &module, const SessionOptions &options) {
    SessionResult result;
    LogWatch watch(options.logDirs, options.logTrees);
    // Zero or a negative count still runs one instance.
    int count = std::max(options.instances, 1);
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<bool> stopped(static_cast<size_t>(count), false);
    for (int i = 0; i < count; ++i) {
        // Held by pointer so that growing the vector does not move an instance, whose records
        // point into its own strings.
        instances.emplace_back(new Instance(module, options.channel));
        if (options.prepare) options.prepare(*instances.back());
        result.instances.emplace_back();
    }
    // All instances take a step before any takes the next: with two, both get INIT before the
    // first gets INIT_SEC. That way they are open at the same time, as a limit on active instances
    // requires.
    for (MQLONG reason : options.sequence) {
        if (options.beforeStep) options.beforeStep(reason);
        for (size_t i = 0; i < instances.size(); ++i) {
            InstanceResult &ir = result.instances[i];
            // A stopped instance still gets its TERM, so the exit can clean up. Its other steps
            // are recorded as skipped to keep the call list in line with the sequence.
            if (stopped[i] && reason != MQXR_TERM) {
                CallOutcome skipped;
                skipped.reason = reason;
                skipped.skipped = true;
                ir.calls.push_back(skipped);
                continue;
            }
            const bool watchTable = !options.tableKeyFile.empty() && (reason == MQXR_INIT || reason == MQXR_TERM);
            // Read directly before and after the call, so the difference belongs to this INIT or
            // TERM alone. Without a key file the count stays at -1.
            const int before = watchTable ? ChannelActive(options.tableKeyFile, options.channel.channel) : -1;
            ir.calls.push_back(instances[i]->Call(reason));
            if (watchTable) {
                ir.calls.back().activeBefore = before;
                ir.calls.back().activeAfter = ChannelActive(options.tableKeyFile, options.channel.channel);
            }
            const CallOutcome &c = ir.calls.back();
            if (reason != MQXR_TERM) {
                if (c.response != MQXCC_OK && options.stopOnRefusal) stopped[i] = true;
                // Refreshed after every accepted call except TERM, so the values left are those of
                // the last one. After TERM the ids could no longer be read from the exit's
                // storage.
                if (c.response == MQXCC_OK && !stopped[i]) {
                    ir.user = instances[i]->EffectiveUser();
                    ir.shortMca = instances[i]->ShortMCAUser();
                    ir.longMca = instances[i]->LongMCAUser();
                    ir.longMcaIsClients = instances[i]->LongMCAUserIsClients();
                }
            }
        }
    }
    result.accepted = true;
    result.decided = true;
    for (InstanceResult &ir : result.instances) {
        // A refusal is a decision too (an INIT over the channel's limit); a
        // sequence of TERM calls alone decides nothing.
        bool decision = false;
        for (const CallOutcome &c : ir.calls)
            if (!c.skipped && (c.reason == MQXR_INIT_SEC || c.reason == MQXR_SEC_MSG ||
                               (c.reason != MQXR_TERM && c.response != MQXCC_OK)))
                decision = true;
        // One undecided instance makes the whole session undecided. A lone INIT answered with OK
        // is such a case, while a refused INIT counts as decided.
        if (!decision) result.decided = false;
        bool ok = false;
        // At least one call other than TERM is needed, so an empty sequence or one of TERM calls
        // alone is not accepted.
        for (const CallOutcome &c : ir.calls) {
            if (c.reason == MQXR_TERM) continue;
            ok = true;
            break;
        }
        // One refused or skipped step is enough to lose acceptance, even if later steps returned
        // OK. The answer to TERM has no say.
        for (const CallOutcome &c : ir.calls)
            if (c.reason != MQXR_TERM && (c.skipped || c.response != MQXCC_OK)) ok = false;
        ir.accepted = ok;
        if (!ok) ir.user.clear();
        if (!ok) result.accepted = false;
    }
    // Read while the instances still exist, so lines from a TERM sent by their destructors are not
    // part of the result.
    result.log = watch.Lines();
    return result;
}

}  // namespace tsrn_sim
