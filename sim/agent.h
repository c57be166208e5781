// The channel-agent simulator: loads the built exit module the way a
// channel agent does and plays channel instances through it. Each call's
// outcome (reason, responses, every field the exit changed) is recorded,
// and the log lines a session added can be read back.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mq/mqexit.h"

namespace tsrn_sim {

// ---- the module ------------------------------------------------------------

// The exit module, loaded as an agent loads it (dlopen RTLD_NOW|RTLD_LOCAL,
// BlockExit by name; LoadLibraryA/GetProcAddress on Windows).
class Module {
public:
    // Null with a message in *error when the file cannot be loaded or has
    // no BlockExit.
    static std::unique_ptr<Module> Load(const std::string &path, std::string *error);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    // Calls BlockExit with exactly the given arguments (any may be null).
    void CallRaw(void *cxp, void *cd, MQLONG *dataLength, MQLONG *agentBufferLength, void *agentBuffer,
                 MQLONG *exitBufferLength, void **exitBufferAddr) const;
    // The usual agent arguments around the two records.
    void Call(void *cxp, void *cd) const;
    // The module's last verdict for the instance the MQCXP anchors, as the
    // module writes it (a JSON object); "" when the module has none for it
    // or exports no TessarynLastVerdict.
    std::string LastVerdict(const void *cxp) const;
    // The module's TessarynLastVerdict itself (null when it exports none),
    // for a test of its bounds.
    using VerdictFn = long(long version, const void *exitParms, char *buf, long size);
    VerdictFn *verdictEntry() const { return verdict_; }

    const std::string &path() const { return path_; }

private:
    Module() = default;
    void *handle_ = nullptr;
    MQ_CHANNEL_EXIT_FN *entry_ = nullptr;
    VerdictFn *verdict_ = nullptr;
    std::string path_;
};

// ---- what a channel instance is made of -------------------------------------

struct ChannelOptions {
    std::string channel = "TSRN.SVRCONN";
    MQLONG channelType = MQCHT_SVRCONN;
    std::string qmgr = "QM1";
    std::string conname = "127.0.0.1";
    std::string remoteUser;  // MQCD.RemoteUserIdentifier (and the long remote user id)
    std::string mcaUser;     // MQCD.MCAUserIdentifier (and the long MCA user id)
    std::string partner;     // MQCXP.PartnerName
    MQLONG fapLevel = 12;
    std::string scydata;  // MQCD.SecurityUserData
    std::string exitName = "Tessaryn(BlockExit)";
    bool hasSslPeer = false;
    std::string sslPeer;  // MQCD.SSLPeerNamePtr/Length
    bool hasSslIssuer = false;
    std::string sslIssuer;  // MQCXP.SSLRemCertIssNamePtr/Length
    bool hasClient = false;  // an MQCSP with AuthenticationType 1
    std::string clientUser;
    std::string clientPassword;
    MQLONG cdVersion = kMQCDCurrentVersion;
    MQLONG cxpVersion = kMQCXPCurrentVersion;
    MQLONG exitId = MQXT_CHANNEL_SEC_EXIT;
    // Write the text fields even where the record's version ends before
    // them (a garbage tail an old-version reader must ignore).
    bool fillBeyondVersion = false;
};

// One field the exit changed, as readable text (bytes outside printable
// ASCII shown as \0 or \xNN).
struct FieldChange {
    std::string field;
    std::string before;
    std::string after;
};

struct CallOutcome {
    MQLONG reason = 0;
    MQLONG response = 0;
    MQLONG response2 = 0;
    std::vector<FieldChange> changes;
    // Byte ranges of the records changed outside the fields an exit may
    // write ("MQCD[24..27]"); empty for a well-behaved exit.
    std::vector<std::string> otherChanges;
    bool skipped = false;  // not called: the agent had already given up
    // The channel's Active in the channel table before and after an
    // MQXR_INIT or MQXR_TERM call, when the session watches the table and
    // the channel has an entry (-1 for none).
    int activeBefore = -1, activeAfter = -1;
    // The module's verdict for the instance after the call ("" after
    // MQXR_TERM, or when it has none).
    std::string verdict;
};

// One channel instance: its records live as long as the instance, and the
// MQCXP (with its ExitUserArea) is handed back unchanged on each call.
class Instance {
public:
    Instance(const Module &module, const ChannelOptions &options);
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    // An instance that was started and never ended gets its MQXR_TERM here,
    // with the anchor the exit gave it at MQXR_INIT, as an agent ends every
    // instance it starts.
    ~Instance();

    // One call with the given exit reason.
    CallOutcome Call(MQLONG reason);

    // The records, for a test to damage or inspect between calls.
    MQCD &cd() { return *reinterpret_cast<MQCD *>(cd_.data()); }
    MQCXP &cxp() { return *reinterpret_cast<MQCXP *>(cxp_.data()); }
    MQCSP *csp() { return hasCsp_ ? reinterpret_cast<MQCSP *>(csp_.data()) : nullptr; }
    // Raw bytes of the records (allocated at least as large as our
    // declarations, zero-filled).
    std::vector<unsigned char> &cdBytes() { return cd_; }
    std::vector<unsigned char> &cxpBytes() { return cxp_; }
    // Pass the MQCD as a null pointer from now on.
    void setNullCD(bool v) { nullCD_ = v; }

    // The user id this instance's agent would run under after the calls:
    // the long MCA user id, else the short one, else the remote user id.
    // Valid only while the exit's storage the long ids may point into is
    // alive (before MQXR_TERM).
    std::string EffectiveUser();
    // The MCA user ids as the agent reads them now: the short field (up to
    // its first NUL, without trailing blanks) and the long one; and whether
    // the long one is the user id of the client's security parameters.
    std::string ShortMCAUser();
    std::string LongMCAUser();
    bool LongMCAUserIsClients();

private:
    std::string ReadLong(const void *ptr, MQLONG len) const;
    bool Own(const void *ptr) const;

    const Module &module_;
    std::vector<unsigned char> cd_, cxp_, csp_;
    bool hasCsp_ = false;
    bool nullCD_ = false;
    bool termed_ = false;
    unsigned char anchor_[16] = {};  // ExitUserArea as MQXR_INIT left it
    bool anchorLive_ = false;        // no MQXR_TERM has been made with it yet
    std::string sslPeer_, sslIssuer_, clientUser_, clientPassword_;
    std::string longMca_, longRemote_;
};

// ---- exit reasons ------------------------------------------------------------

// "INIT", "MQXR_INIT", "init" or "11" -> 11; false when unknown.
bool ParseReason(const std::string &text, MQLONG *reason);
// "INIT_SEC,SEC_PARMS" -> {16, 29}; false with the bad element in *bad.
bool ParseSequence(const std::string &text, std::vector<MQLONG> *reasons, std::string *bad);
// Short name of a reason ("INIT"), or the number.
std::string ReasonName(MQLONG reason);
// Name of a response ("MQXCC_OK"), or the number.
std::string ResponseName(MQLONG response);
// "SVRCONN" or "MQCHT_SVRCONN" or "7" -> 7.
bool ParseChannelType(const std::string &text, MQLONG *type);
std::string ChannelTypeName(MQLONG type);

// The default life of an instance.
std::vector<MQLONG> DefaultSequence();

// ---- log lines -----------------------------------------------------------------

struct LogLine {
    std::string file;  // the log file it was appended to
    std::string line;  // the whole line, without its newline
    std::string text;  // the text after date, time and thread id
};

// Remembers the sizes of the *.log files of some directories; Lines()
// returns what was appended since (a file that shrank or is new is read
// whole).
class LogWatch {
public:
    // Watches the *.log files of dirs, and every file anywhere below trees
    // (a log the configuration sends elsewhere, with any extension).
    explicit LogWatch(std::vector<std::string> dirs = {DefaultLogDir()}, std::vector<std::string> trees = {});
    void Restart();
    std::vector<LogLine> Lines() const;
    // Just the texts.
    std::vector<std::string> Texts() const;
    // The lines appended since, after which the watch goes on from where
    // they end: Lines and Restart with one look at the folders.
    std::vector<LogLine> Take();
    static std::string DefaultLogDir();

private:
    std::vector<std::string> dirs_, trees_;
    std::vector<std::pair<std::string, long long>> sizes_;
};

// ---- a whole session -------------------------------------------------------------

struct InstanceResult {
    std::vector<CallOutcome> calls;
    bool accepted = false;
    std::string user;  // the effective user when accepted
    // The MCA user ids after the last accepted call before MQXR_TERM.
    std::string shortMca, longMca;
    bool longMcaIsClients = false;
};

struct SessionResult {
    std::vector<InstanceResult> instances;
    std::vector<LogLine> log;
    bool accepted = false;  // every instance accepted
    bool decided = false;   // every instance made an MQXR_INIT_SEC or MQXR_SEC_MSG call, or was refused
};

struct SessionOptions {
    ChannelOptions channel;
    std::vector<MQLONG> sequence = DefaultSequence();
    int instances = 1;
    // As an agent: once a call is refused, the instance's later calls are
    // skipped except MQXR_TERM.
    bool stopOnRefusal = true;
    std::vector<std::string> logDirs = {LogWatch::DefaultLogDir()};
    std::vector<std::string> logTrees;  // every file below these is watched too
    // When set, the key file of the channel table (Linux) whose entry for the
    // channel is read around each MQXR_INIT and MQXR_TERM call.
    std::string tableKeyFile;
    // Called for each new instance before its first call.
    std::function<void(Instance &)> prepare;
    // Called before each step of the sequence (every instance's call of
    // that exit reason), with the reason.
    std::function<void(MQLONG)> beforeStep;
};

// Plays the instances' lives, interleaved step by step (every instance
// makes its first call, then its second, ...), so they are alive at once.
// An instance is accepted when every call other than MQXR_TERM answered
// MQXCC_OK.
SessionResult RunSession(const Module &module, const SessionOptions &options);

// Text of a field for display (\0, \xNN escapes).
std::string Printable(const std::string &bytes);

}  // namespace tsrn_sim
