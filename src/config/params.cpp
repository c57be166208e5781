// The parameter language: ProcessData interprets one line of a parameter
// file into the work storage of the current call.
//
// A line is one token (the text up to the first blank after any leading
// blanks) ending in ';'. Its tag is found by a fixed run of tests, each
// looking for its keyword in the line; a test may demand that the keyword
// stands at the very first character, and may be skipped once an earlier
// test has taken the line. Reading a value cuts the line at the ';' after
// it, so every later test sees only the text up to that value.
//
// The run of tests is made in one pass over the line: every keyword holds
// exactly one '=', so the '=' characters of a line show, through an index
// built at compile time, which keywords stand in it and where each first
// stands. Only the tests of those keywords are then made, in their order;
// the others would find nothing. ProcessDataPlain makes every test on its
// own, as the language describes it, and is the reference the one-pass
// route is tested against.
//
// Nothing here allocates: values are read in place in the caller's line
// buffer and copied into the fixed fields of the work storage only after
// their length has been checked.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "checks/checks.h"
#include "config/config.h"
#include "core/text.h"
#include "log/log.h"
#include "platform/platform.h"

namespace {

// Longest element of a pattern or name list, and of one user id.
constexpr long kMaxListElement = 254;
constexpr long kMaxUserId = 32;
// Longest connection-name pattern: the check compares no more, and a cut
// pattern would admit what the whole one does not.
constexpr long kMaxConnectionPattern = 32;
// Longest MAXCHL= channel pattern.
constexpr long kMaxChlPattern = 55;
// Longest configuration queue name.
constexpr long kMaxQueueName = 48;
constexpr long kListMax = kListSize - 1;

// How a line is interpreted: every test on its own, or the one pass over
// the line's '=' characters; both reach the same settings and messages.
enum class Route { kPlain, kOnePass };

// What a tag does beyond setting one field; kSetField tags only set the
// field their entry names.
enum Action {
    kSetField,
    kChannel,
    kQMgr,
    kLogFormat,
    kLogFileName,
    kLogExt,
    kLogPath,
    kLogDrive,
    kLogCount,
    kLogSize,
    kLogCycleUpper,
    kLogCycleMixed,
    kPatterns,
    kPartnerName,
    kUserids,
    kCon,
    kSsl,
    kAnyCase,
    kBlockUsers,
    kMaxChl,
    kExpiry,
    kConfigQueue,
    kShortName,
    kFap,
};

// When a test exists at all.
enum Need : unsigned char {
    kAlways,
    kSecParmsVersion,  // only when the MQCXP version of the call is above 5
    kLinuxOnly,
};

struct Tag {
    const char *keyword;
    bool beginsLine;
    bool skippedWhenTaken;
    Need need;
    Action action;
    int Settings::*field;  // kSetField: the setting the tag sets ...
    int value;                // ... and the value it sets it to
};

// A tag whose whole effect is one setting: keyword, where it may stand,
// when it exists, then the field and its value.
constexpr Tag Set(const char *keyword, bool beginsLine, bool skippedWhenTaken, Need need,
                  int Settings::*field, int value) {
    return Tag{keyword, beginsLine, skippedWhenTaken, need, kSetField, field, value};
}

// A tag with an effect of its own (Act below).
constexpr Tag Do(const char *keyword, bool beginsLine, bool skippedWhenTaken, Need need, Action action) {
    return Tag{keyword, beginsLine, skippedWhenTaken, need, action, nullptr, 0};
}

// The tests, in the order they run on every line.
constexpr Tag kTags[] = {
    Do("CHANNEL=", false, false, kAlways, kChannel),
    Do("QMGR=", true, false, kAlways, kQMgr),
    Do("LogFormat=", false, false, kAlways, kLogFormat),
    Set("NoLogFileName=Y", false, true, kAlways, &Settings::bNoLogFileName, 1),
    Set("NoLogFileName=N", false, true, kAlways, &Settings::bNoLogFileName, 0),
    Do("LogFileName=", false, true, kAlways, kLogFileName),
    Do("LogExt=", false, true, kAlways, kLogExt),
    Do("LogPath=", false, true, kAlways, kLogPath),
    Do("LogDrive=", false, true, kAlways, kLogDrive),
    Do("LogCount=", false, true, kAlways, kLogCount),
    Do("LogSize=", false, true, kAlways, kLogSize),
    Do("LOGCYCLE=", false, true, kAlways, kLogCycleUpper),
    Do("LogCycle=", false, true, kAlways, kLogCycleMixed),
    Set("BlockMqmUsers=Y", false, false, kAlways, &Settings::bBlockMqmUsers, 1),
    Set("BlockMqmUsers=N", false, false, kAlways, &Settings::bBlockMqmUsers, 0),
    Do("Patterns=", false, true, kAlways, kPatterns),
    Do("PartnerName=", false, true, kAlways, kPartnerName),
    Do("Userids=", false, true, kAlways, kUserids),
    Do("CON=", false, true, kAlways, kCon),
    Set("TERM=N", true, true, kAlways, &Settings::bLogTerm, 0),
    Set("TERM=Y", true, true, kAlways, &Settings::bLogTerm, 1),
    Set("ASC=Y", true, true, kSecParmsVersion, &Settings::bAllowSelfSigned, 1),
    Set("ASC=N", true, true, kSecParmsVersion, &Settings::bAllowSelfSigned, 0),
    Set("AllowSelfSignedCertificate=Y", true, true, kSecParmsVersion, &Settings::bAllowSelfSigned, 1),
    Set("AllowSelfSignedCertificates=Y", true, true, kSecParmsVersion, &Settings::bAllowSelfSigned, 1),
    Set("AllowSelfSignedCertificate=N", true, true, kSecParmsVersion, &Settings::bAllowSelfSigned, 0),
    Set("AllowSelfSignedCertificates=N", true, true, kSecParmsVersion, &Settings::bAllowSelfSigned, 0),
    Set("USESECPARMS=N", true, true, kSecParmsVersion, &Settings::bUseSecurityParms, 0),
    Set("USESECPARMS=Y", true, true, kSecParmsVersion, &Settings::bUseSecurityParms, 1),
    Set("SECPARMSOFF=N", true, true, kSecParmsVersion, &Settings::bSecParmsOff, 0),
    Set("SECPARMSOFF=Y", true, true, kSecParmsVersion, &Settings::bSecParmsOff, 1),
    Do("SSL=", false, true, kAlways, kSsl),
    Do("UseridUpperLowerCase=*", true, false, kAlways, kAnyCase),
    Do("BlockUsers=", false, true, kAlways, kBlockUsers),
    Set("RespectMCA=Y", true, true, kAlways, &Settings::bRespectMCA, 1),
    Do("MAXCHL=", false, true, kAlways, kMaxChl),
    Set("AllowBlankUserID=Y", true, false, kAlways, &Settings::bAllowBlankUserID, 1),
    Set("AllowBlankUserID=N", true, false, kAlways, &Settings::bAllowBlankUserID, 0),
    Do("Expiry=", false, true, kAlways, kExpiry),
    Do("ConfigQueue=", false, true, kAlways, kConfigQueue),
    Set(plat::kSystemLogTags[0], true, false, kAlways, &Settings::lLogDestination, 2),
    Set(plat::kSystemLogTags[1], true, false, kAlways, &Settings::lLogDestination, 1),
    Set(plat::kSystemLogTags[2], true, false, kAlways, &Settings::lLogDestination, 3),
    Set("SYSLOGFCLTY=LOG_DAEMON", true, true, kLinuxOnly, &Settings::lSysLogFacility, plat::kLogDaemon),
    Set("SYSLOGFCLTY=LOG_USER", true, true, kLinuxOnly, &Settings::lSysLogFacility, plat::kLogUser),
    Set("SYSLOGPRTY=LOG_ERR", true, true, kLinuxOnly, &Settings::lSysLogPriority, plat::kLogErr),
    Set("SYSLOGPRTY=LOG_INFO", true, true, kLinuxOnly, &Settings::lSysLogPriority, plat::kLogInfo),
    Set("SYSLOGPRTY=LOG_NOTICE", true, true, kLinuxOnly, &Settings::lSysLogPriority, plat::kLogNotice),
    Set("SYSLOGPRTY=LOG_WARNING", true, true, kLinuxOnly, &Settings::lSysLogPriority, plat::kLogWarning),
    Set("TMPPATH=Yes", true, true, kLinuxOnly, &Settings::bTmpPath, 1),
    Set("TMPPATH=No", true, true, kLinuxOnly, &Settings::bTmpPath, 0),
    Set("INCQMGR=Y", true, true, kAlways, &Settings::bIncQMgr, 1),
    Set("INCQMGR=N", true, true, kAlways, &Settings::bIncQMgr, 0),
    Do("QMGR_SHORT_NAME=", false, true, kAlways, kShortName),
    Do("FAP=", false, true, kAlways, kFap),
    Set("AuditRecords=Y", true, true, kAlways, &Settings::bAuditRecords, 1),
    Set("AuditRecords=N", true, true, kAlways, &Settings::bAuditRecords, 0),
    Set("WarnOnly=Y", true, true, kAlways, &Settings::bWarnOnly, 1),
    Set("WarnOnly=N", true, true, kAlways, &Settings::bWarnOnly, 0),
};

constexpr size_t kTagCount = sizeof kTags / sizeof kTags[0];
static_assert(kTagCount <= 64, "the keywords found in a line are one 64-bit set");

constexpr size_t Length(const char *text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

// Where the one '=' of a keyword stands; 0 when it has none or more than
// one, or begins with it, which the index cannot serve.
constexpr size_t EqualsAt(const char *keyword) {
    size_t at = 0, count = 0;
    for (size_t i = 0; keyword[i] != '\0'; ++i)
        if (keyword[i] == '=') {
            at = i;
            ++count;
        }
    return count == 1 ? at : 0;
}

constexpr bool EveryKeywordHasOneEquals() {
    for (const Tag &tag : kTags)
        if (EqualsAt(tag.keyword) == 0) return false;
    return true;
}
static_assert(EveryKeywordHasOneEquals(), "a keyword is found by its one '=', which must not begin it");

// The keyword index: for each character, the tags whose keyword has it
// right before its '='; and each keyword's length and '=' position.
struct KeywordIndex {
    uint64_t before[256];
    unsigned char equalsAt[kTagCount];
    unsigned char length[kTagCount];
};

constexpr KeywordIndex BuildIndex() {
    KeywordIndex x{};
    for (size_t t = 0; t < kTagCount; ++t) {
        const char *k = kTags[t].keyword;
        const size_t e = EqualsAt(k);
        x.equalsAt[t] = static_cast<unsigned char>(e);
        x.length[t] = static_cast<unsigned char>(Length(k));
        x.before[static_cast<unsigned char>(k[e - 1])] |= uint64_t{1} << t;
    }
    return x;
}

constexpr KeywordIndex kIndex = BuildIndex();

// FirstPlaces: the set of tags whose keyword stands in text (n characters),
// and for each of them in at[] where it first stands. A keyword standing at
// p has its '=' at p plus its '=' position, so looking at the '=' of the
// text from left to right meets each keyword's first place first.
uint64_t FirstPlaces(const char *text, size_t n, unsigned short *at) {
    uint64_t found = 0;
    const char *end = text + n;
    for (const char *eq = static_cast<const char *>(std::memchr(text, '=', n)); eq != nullptr;
         eq = static_cast<const char *>(std::memchr(eq + 1, '=', static_cast<size_t>(end - eq - 1)))) {
        const size_t e = static_cast<size_t>(eq - text);
        if (e == 0) continue;
        uint64_t candidates = kIndex.before[static_cast<unsigned char>(eq[-1])] & ~found;
        while (candidates != 0) {
            const int t = __builtin_ctzll(candidates);
            candidates &= candidates - 1;
            const size_t k = kIndex.equalsAt[t];
            const size_t tail = kIndex.length[t] - k - 1;
            const char *kw = kTags[t].keyword;
            if (k > e || e + 1 + tail > n) continue;
            if (std::memcmp(eq - k, kw, k) != 0 || std::memcmp(eq + 1, kw + k + 1, tail) != 0) continue;
            found |= uint64_t{1} << t;
            at[t] = static_cast<unsigned short>(e - k);
        }
    }
    return found;
}

// One line being interpreted: the line itself (cut in place) and the
// position of the value tokenizer.
struct Line {
    char *text;
    char *next;
};

// NextValue: skips ';' characters at from, then returns the value that runs
// to the next ';' (overwritten by a terminator) or to the end of the line;
// null when nothing but ';' is left. The tokenizer then stands after it.
char *NextValue(Line &line, char *from) {
    while (*from == ';') ++from;
    if (*from == '\0') {
        line.next = from;
        return nullptr;
    }
    char *end = std::strchr(from, ';');
    if (end != nullptr) {
        *end = '\0';
        line.next = end + 1;
    } else {
        line.next = from + std::strlen(from);
    }
    return from;
}

// ToLong: the conversion of atol (leading white space, a sign, digits),
// saturating instead of overflowing.
long ToLong(const char *text) { return std::strtol(text, nullptr, 10); }

int ClampInt(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// TooLong: the refusal of a value that does not fit its field.
int TooLong(WorkStorage *pWS, const char *tag, const char *what, long max, size_t length) {
    LogFmt(0, pWS, "Connection refused, %s %s too long, max [%ld] was [%ld]", tag, what, max,
           static_cast<long>(length));
    return 1;
}

// CheckElements: refuses (returns 1) when an element of a list, split at
// ',' and ';', is longer than max characters.
int CheckElements(WorkStorage *pWS, const char *tag, const char *list, long max) {
    ListWalk walk(list, std::strlen(list), ",;");
    for (ListItem item; walk.Next(&item);)
        if (static_cast<long>(item.length) > max) return TooLong(pWS, tag, "element", max, item.length);
    return 0;
}

// SetText: a value into a text field, refused when it does not fit.
int SetText(WorkStorage *pWS, const char *tag, char *field, size_t size, const char *value) {
    if (value == nullptr) return 2;
    size_t n = std::strlen(value);
    if (n >= size) return TooLong(pWS, tag, "value", static_cast<long>(size) - 1, n);
    std::memcpy(field, value, n + 1);
    return 2;
}

int LogCycle(WorkStorage *pWS, const char *tag, const char *value) {
    if (value == nullptr) {
        LogFmt(0, pWS, "Connection refused, %s semicolon(;) is missing", tag);
        return 1;
    }
    if (std::strcmp(value, "Y") == 0) {
        pWS->set.bNoLogCycle = 0;
    } else if (std::strcmp(value, "N") == 0) {
        pWS->set.bNoLogCycle = 1;
    } else {
        LogFmt(0, pWS, "Connection refused, %s invalid [%s]. Legal arguments are Y or N", tag, value);
        return 1;
    }
    return 2;
}

// NotePart: the bytes [from, to) of a list came from the line being read.
// Parts past kListPartsMax are not traced to their line.
void NotePart(ListSources *parts, size_t from, size_t to, const WorkStorage *pWS) {
    if (parts->count < 0 || parts->count >= kListPartsMax || to > kListSize) return;
    parts->from[parts->count] = static_cast<unsigned short>(from);
    parts->to[parts->count] = static_cast<unsigned short>(to);
    parts->source[parts->count] = pWS->read.srcNow;
    ++parts->count;
}

// AppendUserList: Userids= and BlockUsers= add their value and a ',' to
// their list. A list that does not end in ',' (the SCYDATA user ids) is
// first given one, so the two never run together.
// *had is where the list's new part begins.
int AppendUserList(WorkStorage *pWS, const char *tag, char *list, ListSources *parts, const char *value,
                   const char *tooLongFmt, size_t *had) {
    if (CheckElements(pWS, tag, value, kMaxUserId)) return 1;
    size_t have = FieldLen(list, kListSize);
    if (have >= static_cast<size_t>(kListSize)) have = kListSize - 1;  // never unterminated, but never trusted
    list[have] = '\0';
    *had = have;
    size_t add = std::strlen(value);
    bool join = have > 0 && list[have - 1] != ',';
    long sum = static_cast<long>(add + have + 1 + (join ? 1 : 0));
    if (sum > kListMax) {
        LogFmt(0, pWS, tooLongFmt, static_cast<int>(kListMax), sum);
        return 1;
    }
    char *at = list + have;
    if (join) *at++ = ',';
    NotePart(parts, static_cast<size_t>(at - list), static_cast<size_t>(at - list) + add + 1, pWS);
    std::memcpy(at, value, add);
    at[add] = ',';
    at[add + 1] = '\0';
    return 2;
}

// UpperUsers, UpperBlockUsers: the list upper-cased from from on; the
// messages show the whole list. Once user ids compare in upper case, the
// lists are upper-cased whole when UseridUpperLowerCase=* comes and stay so
// (nothing else writes them while a file is read), so a later line only
// needs what it added upper-cased: upper-casing an upper-cased text again
// changes nothing.
void UpperUsers(WorkStorage *pWS, size_t from) {
    bool show = std::strlen(pWS->set.Users) <= 199;
    if (show) LogFmt(3, pWS, "Users Before strupr [%s]", pWS->set.Users);
    i_strupr(pWS->set.Users + from);
    if (show) LogFmt(3, pWS, "Users After strupr [%s]", pWS->set.Users);
}

void UpperBlockUsers(WorkStorage *pWS, size_t from) {
    LogFmt(3, pWS, "BlockUsers Before strupr [%s]", pWS->set.BlockUsers);
    i_strupr(pWS->set.BlockUsers + from);
    LogFmt(3, pWS, "BlockUsers After strupr [%s]", pWS->set.BlockUsers);
}

int Patterns(WorkStorage *pWS, const char *value) {
    if (value == nullptr) return 2;
    // FN=path names a file of patterns, no pattern: the path has the
    // limit of any list element.
    const long max = std::strncmp(value, "FN=", 3) == 0 ? kMaxListElement : kMaxConnectionPattern;
    if (CheckElements(pWS, "Patterns=", value, max)) return 1;
    if (std::strncmp(pWS->set.Patterns, "NONE", 4) == 0 || std::strncmp(pWS->set.Patterns, "FN=", 3) == 0) {
        pWS->set.Patterns[0] = '\0';
        pWS->set.PatternsSources.count = 0;
    }
    size_t have = FieldLen(pWS->set.Patterns, kListSize);
    if (have >= static_cast<size_t>(kListSize)) have = kListSize - 1;
    pWS->set.Patterns[have] = '\0';
    // SCYDATA's patterns may end without a ';' ("10.3.*-d"): one is put
    // between, so the two lists stay two patterns instead of merging into
    // one that matches neither.
    const bool join = have > 0 && pWS->set.Patterns[have - 1] != ';' && pWS->set.Patterns[have - 1] != ',';
    size_t add = std::strlen(value);
    long sum = static_cast<long>(add + have + 1 + (join ? 1 : 0));
    if (sum > kListMax) {
        LogFmt(0, pWS, "Connection refused, Pattern string is too long, max[%ld] was [%ld]", kListMax, sum);
        return 1;
    }
    if (join) pWS->set.Patterns[have++] = ';';
    NotePart(&pWS->set.PatternsSources, have, have + add + 1, pWS);
    std::memcpy(pWS->set.Patterns + have, value, add);
    pWS->set.Patterns[have + add] = ';';
    pWS->set.Patterns[have + add + 1] = '\0';
    return 2;
}

int PartnerName(WorkStorage *pWS, const char *value) {
    if (value == nullptr) return 2;
    size_t n = std::strlen(value);
    if (static_cast<long>(n) > kListMax) {
        LogFmt(0, pWS, "Connection refused, PartnerName string is too long, max[%d], was [%d]",
               static_cast<int>(kListMax), ClampInt(static_cast<long long>(n)));
        return 1;
    }
    if (CheckElements(pWS, "PartnerName=", value, kMaxListElement)) return 1;
    std::memcpy(pWS->set.PartnerName, value, n + 1);
    pWS->set.PartnerSource = pWS->read.srcNow;
    return 2;
}

// A list of rules, CON= or SSL=, and the texts of its refusals.
struct RuleList {
    bool con;
    const char *tooLongFmt;  // max, length
    const char *fullFmt;     // max
    int max;
    char (*rules)[kRuleSize];
    RuleSource *sources;
    int *count;
};

RuleList ConList(WorkStorage *pWS) {
    return RuleList{true,
                    "Connection refused, CON Spec string is too long, max [%d], was [%ld]",
                    "Connection refused, CON Too many CON= specs active. Max [%d]",
                    kConListMax,
                    pWS->set.CONList,
                    pWS->set.CONSource,
                    &pWS->set.lCONCount};
}

RuleList SslList(WorkStorage *pWS) {
    return RuleList{false,
                    "Connection refused, SSL Spec string is too long, max[%d], was [%ld]",
                    "Connection refused, number of SSL exceeds [%d]",
                    kSSLListMax,
                    pWS->set.SSLList,
                    pWS->set.SSLSource,
                    &pWS->set.lSSLCount};
}

// AddRule: CON= and SSL= keep the whole rest of the token, its ';'
// included, as the next rule of their list, with the line it came from;
// refused (1) when it does not fit, the list is full, or a limit of the
// rule's language is broken. An empty rule adds nothing.
int AddRule(WorkStorage *pWS, const RuleList &l, const char *rule) {
    size_t n = std::strlen(rule);
    if (n == 0) return 2;
    if (n >= static_cast<size_t>(kRuleSize)) {
        LogFmt(0, pWS, l.tooLongFmt, kRuleSize - 1, static_cast<long>(n));
        return 1;
    }
    if (*l.count < 0 || *l.count >= l.max) {
        LogFmt(0, pWS, l.fullFmt, l.max);
        return 1;
    }
    char fault[kMsgBufSize];
    if (const char *why = RuleLimitFault(rule, l.con, fault, sizeof fault)) {
        LogData(0, why, pWS);
        return 1;
    }
    if (!l.con) LogFmt(1, pWS, "SSL CN spec added [%s]", rule);
    std::memcpy(l.rules[*l.count], rule, n + 1);
    l.sources[*l.count] = pWS->read.srcNow;
    ++*l.count;
    if (l.con) LogFmt(3, pWS, "CON= inserted CONList[%ld] [%s]", static_cast<long>(*l.count), rule);
    return 2;
}

int MaxChl(WorkStorage *pWS, Line &line, char *after) {
    char *pattern = NextValue(line, after);
    if (pattern == nullptr) return 2;
    size_t n = std::strlen(pattern);
    if (static_cast<long>(n) > kMaxChlPattern) return TooLong(pWS, "MAXCHL=", "pattern", kMaxChlPattern, n);
    if (wildcmp(pattern, pWS->call.ChannelName, pWS)) {
        char *number = NextValue(line, line.next);
        if (number == nullptr) {
            LogFmt(0, pWS, "MAX active channels set on [%s], number missing", pWS->call.ChannelName);
            return 1;
        }
        pWS->set.lMaxChannelActive = ToLong(number);
        pWS->set.MaxChlSource = pWS->read.srcNow;
        JoinText(pWS->set.MaxChlRule, sizeof pWS->set.MaxChlRule, {"MAXCHL=", pattern, ";", number, ";"});
        LogFmt(1, pWS, "MAX active channels set on [%s] set to [%ld] Pattern used[%s]", pWS->call.ChannelName,
               pWS->set.lMaxChannelActive, pattern);
    } else {
        LogFmt(1, pWS, "MAX active channels set on [%s], was skipped.", pattern);
    }
    return 2;
}

// Sections. A section line that cannot be read leaves no section in
// effect, so the lines meant for it are not applied elsewhere.
int QMgrSection(WorkStorage *pWS, Line &line, char *after) {
    char *value = NextValue(line, after);
    if (value == nullptr) return 2;
    if (CheckElements(pWS, "QMGR=", value, kMaxListElement)) {
        pWS->read.bQMgrMatch = 0;
        pWS->read.bApply = 0;
        return 1;
    }
    pWS->read.bQMgrMatch = 0;
    pWS->read.bApply = 0;
    char copy[kQNameSize];
    CopyField(copy, sizeof copy, pWS->call.QMgrName, sizeof pWS->call.QMgrName, nullptr);
    const char *name = Strip(copy);
    if (wildcmplist(value, name, 0, pWS)) {
        pWS->read.bQMgrMatch = 1;
        pWS->read.bApply = 1;
        if (pWS->read.bFirstReading) LogFmt(1, pWS, "QMGR= [%s] matched [%s].", name, value);
    }
    return 2;
}

int ChannelSection(WorkStorage *pWS, Line &line, char *after) {
    if (pWS->read.bQMgrMatch != 1) return 2;
    char *value = NextValue(line, after);
    if (value == nullptr) return 2;
    if (CheckElements(pWS, "CHANNEL=", value, kMaxListElement)) {
        pWS->read.bApply = 0;
        return 1;
    }
    pWS->read.bApply = 0;
    char copy[kChlNameSize];
    CopyField(copy, sizeof copy, pWS->call.ChannelName, sizeof pWS->call.ChannelName, nullptr);
    const char *name = Strip(copy);
    if (wildcmplist(value, name, 0, pWS)) {
        pWS->read.bApply = 1;
        if (pWS->read.bFirstReading) LogFmt(1, pWS, "CHANNEL= [%s] matched [%s].", name, value);
    }
    return 2;
}

// Act: the effect of a tag whose keyword stands at kw in a line in effect:
// the setting of its entry, or the effect of its own.
// Returns 2 to go on with the tests, 1 for a refusal.
int Act(const Tag &tag, char *kw, Line &line, WorkStorage *pWS, Route route) {
    char *after = kw + std::strlen(tag.keyword);
    switch (tag.action) {
        case kSetField: pWS->set.*tag.field = tag.value; return 2;
        case kChannel:
        case kQMgr:
            return 2;  // handled before the line's effect is known
        case kLogFormat: {
            const char *value = NextValue(line, after);
            for (const char *p = value; p && *p; ++p) {
                switch (*p) {
                    case 'N': pWS->set.lLogFormat |= 1; break;
                    case 'D': pWS->set.lLogFormat |= 2; break;
                    case 'C': pWS->set.lLogFormat |= 4; break;
                    case 'U': pWS->set.lLogFormat |= 8; break;
                    case 'M': pWS->set.lLogFormat |= 16; break;
                    default: break;
                }
            }
            return 2;
        }
        case kLogFileName:
            return SetText(pWS, "LogFileName=", pWS->set.LogFileName, sizeof pWS->set.LogFileName, NextValue(line, after));
        case kLogExt: return SetText(pWS, "LogExt=", pWS->set.LogExt, sizeof pWS->set.LogExt, NextValue(line, after));
        case kLogPath: return SetText(pWS, "LogPath=", pWS->set.LogPath, sizeof pWS->set.LogPath, NextValue(line, after));
        case kLogDrive:
            return SetText(pWS, "LogDrive=", pWS->set.LogDrive, sizeof pWS->set.LogDrive, NextValue(line, after));
        case kLogCount: {
            const char *value = NextValue(line, after);
            if (value == nullptr) return 2;
            pWS->set.lLogCount = ToLong(value);
            LogFmt(2, pWS, "Number of logfiles set [%ld]", pWS->set.lLogCount);
            if (pWS->set.lLogCount < 1 || pWS->set.lLogCount > 99) {
                pWS->set.lLogCount = 3;
                LogFmt(0, pWS, "Invalid value was specified for LogCount, value reset to default [%ld]",
                       pWS->set.lLogCount);
            }
            return 2;
        }
        case kLogSize: {
            const char *value = NextValue(line, after);
            if (value == nullptr) return 2;
            pWS->set.lLogSize = ToLong(value);
            LogFmt(2, pWS, "Size of logfiles set [%ld]", pWS->set.lLogSize);
            if (pWS->set.lLogSize < 102400) {
                pWS->set.lLogSize = 204800;
                LogFmt(2, pWS, "Invalid value was specified for LogSize, value reset to default [%ld]",
                       pWS->set.lLogSize);
            }
            return 2;
        }
        case kLogCycleUpper: return LogCycle(pWS, "LOGCYCLE=", NextValue(line, after));
        case kLogCycleMixed: return LogCycle(pWS, "LogCycle=", NextValue(line, after));
        case kPatterns: return Patterns(pWS, NextValue(line, after));
        case kPartnerName: return PartnerName(pWS, NextValue(line, after));
        case kUserids: {
            const char *value = NextValue(line, after);
            if (value == nullptr) return 2;
            size_t had = 0;
            if (AppendUserList(pWS, "Userids=", pWS->set.Users, &pWS->set.UsersSources, value,
                               "Connection refused, Users string is too long, max[%d], was [%ld]", &had) != 2)
                return 1;
            LogFmt(3, pWS, "Length of pWS->Users [%ld]", static_cast<long>(std::strlen(pWS->set.Users)));
            if (pWS->set.bUseridAnyCase == 1) UpperUsers(pWS, route == Route::kOnePass ? had : 0);
            return 2;
        }
        case kCon: return AddRule(pWS, ConList(pWS), after);
        case kSsl: return AddRule(pWS, SslList(pWS), after);
        case kAnyCase:
            // From here on user ids are compared in upper case, so the lists
            // already stored (the SCYDATA user ids too) are upper-cased now.
            pWS->set.bUseridAnyCase = 1;
            UpperUsers(pWS, 0);
            UpperBlockUsers(pWS, 0);
            return 2;
        case kBlockUsers: {
            const char *value = NextValue(line, after);
            if (value == nullptr) return 2;
            size_t had = 0;
            if (AppendUserList(pWS, "BlockUsers=", pWS->set.BlockUsers, &pWS->set.BlockUsersSources, value,
                               "Connection refused, BlockUsers string is too long, max[%d], was [%ld]", &had) != 2)
                return 1;
            if (pWS->set.bUseridAnyCase == 1) UpperBlockUsers(pWS, route == Route::kOnePass ? had : 0);
            return 2;
        }
        case kMaxChl: return MaxChl(pWS, line, after);
        case kExpiry: {
            const char *value = NextValue(line, after);
            if (value == nullptr) return 2;
            pWS->set.lExpiry = ClampInt(static_cast<long long>(ClampInt(ToLong(value))) * 10);
            LogFmt(2, pWS, "Expiry for channel rescan [%d]", pWS->set.lExpiry);
            return 2;
        }
        case kConfigQueue: {
            const char *value = NextValue(line, after);
            if (value == nullptr) return 2;
            size_t n = std::strlen(value);
            if (static_cast<long>(n) > kMaxQueueName) {
                LogFmt(0, pWS, "Configuration queue is invalid [%s] name too long(%ld). max %d", value,
                       static_cast<long>(n), static_cast<int>(kMaxQueueName));
                return 1;
            }
            std::memcpy(pWS->set.ConfigQueue, value, n + 1);
            LogFmt(2, pWS, "Configuration queue is set to [%s]", value);
            return 2;
        }
        case kShortName: {
            const char *value = NextValue(line, after);
            if (value == nullptr) return 2;
            CopyField(pWS->set.QMgrShortName, sizeof pWS->set.QMgrShortName, value, kShortNameSize - 1, nullptr);
            return 2;
        }
        case kFap: {
            const char *value = NextValue(line, after);
            if (value == nullptr) return 2;
            pWS->set.lFAPLevel = ClampInt(ToLong(value));
            pWS->set.FapSource = pWS->read.srcNow;
            LogFmt(2, pWS, "FAP Level check set to [%ld]", static_cast<long>(pWS->set.lFAPLevel));
            return 2;
        }
    }
    return 2;
}

bool Exists(const Tag &tag, const WorkStorage *pWS) {
    switch (tag.need) {
        case kSecParmsVersion: return pWS->call.lExitParmsVersion > 5;
        case kLinuxOnly: return plat::kSyslogAndKeyFiles;
        case kAlways: break;
    }
    return true;
}

// RunTest: the effect of a test that found its keyword at kw: sections at
// once, anything else only in a line in effect. 2 to go on, 1 to refuse.
int RunTest(const Tag &tag, char *kw, Line &line, WorkStorage *pWS, Route route) {
    char *after = kw + std::strlen(tag.keyword);
    if (tag.action == kQMgr) return QMgrSection(pWS, line, after);
    if (tag.action == kChannel) return ChannelSection(pWS, line, after);
    if (pWS->read.bQMgrMatch == 1 && pWS->read.bApply == 1) return Act(tag, kw, line, pWS, route);
    return 2;
}

// ResultOf: the named result of a step of the interpreter, whose 2 goes
// on and whose 1 refuses the line.
ReadResult ResultOf(int rc) { return rc == 1 ? ReadResult::kRefused : ReadResult::kGoOn; }

// Interpret: one line by the given route; 2 when a tag took it, else 1.
int Interpret(char *text, WorkStorage *pWS, Route route) {
    if (pWS == nullptr) return 1;
    if (text == nullptr) return 1;

    // The token: from the first non-blank to the next blank; the rest of
    // the line is a comment.
    char *token = text;
    while (*token == ' ') ++token;
    char *end = token;
    while (*end != '\0' && *end != ' ') ++end;
    *end = '\0';
    if (end != token && end[-1] != ';') {
        LogFmt(0, pWS, "Connection refused, invalid specification, parm not terminated with \";\" [%s]", text);
        return 1;
    }

    Line line{text, end};
    int taken = 0;
    if (route == Route::kPlain) {
        for (const Tag &tag : kTags) {
            if (tag.skippedWhenTaken && taken) continue;
            if (!Exists(tag, pWS)) continue;
            char *kw;
            if (tag.beginsLine)
                kw = std::strncmp(text, tag.keyword, std::strlen(tag.keyword)) == 0 ? text : nullptr;
            else
                kw = std::strstr(text, tag.keyword);
            if (kw == nullptr) continue;
            taken = 1;
            if (RunTest(tag, kw, line, pWS, route) == 1) return 1;
        }
    } else {
        // A value read cuts the line, so a later test finds its keyword only
        // where it stands wholly before the cut; its first place there is its
        // first place in the line as it was.
        unsigned short at[kTagCount];
        size_t live = static_cast<size_t>(end - text);
        for (uint64_t pending = FirstPlaces(text, live, at); pending != 0; pending &= pending - 1) {
            const int t = __builtin_ctzll(pending);
            const Tag &tag = kTags[t];
            if (tag.skippedWhenTaken && taken) continue;
            if (!Exists(tag, pWS)) continue;
            if (tag.beginsLine && at[t] != 0) continue;
            if (at[t] + kIndex.length[t] > live) continue;
            taken = 1;
            if (RunTest(tag, text + at[t], line, pWS, route) == 1) return 1;
            live = std::strlen(text);
        }
    }
    if (taken) return 2;
    if (pWS->read.bFirstReading) LogFmt(0, pWS, "Error - Unknown Tag [%s], connection refused", text);
    return 1;
}

}  // namespace

// ProcessData: interprets one line; kGoOn when a tag took it (in effect or
// not), kRefused when it is refused, after its message has been logged.
ReadResult ProcessData(char *text, WorkStorage *pWS) { return ResultOf(Interpret(text, pWS, Route::kOnePass)); }

// ProcessDataPlain: the same, every test made on its own.
ReadResult ProcessDataPlain(char *text, WorkStorage *pWS) { return ResultOf(Interpret(text, pWS, Route::kPlain)); }

// ResetSettings: every setting of the parameter language back to its value
// before the configuration is read, but for what comes from the channel
// definition (names, bAllowBlankUserID) and the log fields of InitEmerg.
void ResetSettings(WorkStorage *pWS) {
    pWS->set.lLogDestination = 1;
    pWS->set.bLogTerm = 1;
    pWS->set.bAuditRecords = 0;
    pWS->set.bWarnOnly = 0;
    CopyText(pWS->set.ConfigQueue, sizeof pWS->set.ConfigQueue, "SYSTEM.ADMIN.TSRN.QUEUE");
    pWS->set.lMaxChannelActive = -1;
    pWS->set.bNoLogCycle = 0;
    pWS->log.bCycleChecked = 0;
    pWS->set.lLogCount = 3;
    pWS->set.lLogSize = 204800;
    pWS->set.bRespectMCA = 0;
    pWS->set.bBlockMqmUsers = 0;
    pWS->set.bQuiet = 0;
    pWS->set.bUseridAnyCase = 0;
    pWS->log.bLogOpenFailed = 0;
    pWS->set.lExpiry = 6000;
    pWS->set.lSSLCount = 0;
    pWS->set.lCONCount = 0;
    pWS->conn.RemUID[0] = pWS->conn.ConName[0] = pWS->scratch.FlagsText[0] = '\0';
    pWS->scratch.UsersShown[0] = pWS->set.Users[0] = pWS->set.BlockUsers[0] = '\0';
    pWS->set.UsersSources.count = pWS->set.BlockUsersSources.count = pWS->set.PatternsSources.count = 0;
    pWS->set.PartnerSource = pWS->set.FapSource = pWS->set.MaxChlSource = pWS->read.srcNow = RuleSource{0, 0};
    pWS->set.MaxChlRule[0] = '\0';
    pWS->set.lRuleFileCount = 0;
    pWS->os.KeySemaphores = -1;
    pWS->os.lShmKey = -1;
    pWS->found.QMgrDirectory[0] = pWS->found.QMgrPrefix[0] = pWS->found.QMgrDataPath[0] = '\0';
}

// BeginParameterFile: a file's first lines apply until a QMGR= or CHANNEL=
// line of its own says otherwise.
void BeginParameterFile(WorkStorage *pWS) {
    pWS->read.bQMgrMatch = 1;
    pWS->read.bApply = 1;
}

// ParamKeyword: the keyword of the index-th test that exists on this
// platform (tests of one MQCXP version or another are all listed).
const char *ParamKeyword(size_t index, bool *beginsLine) {
    for (const Tag &tag : kTags) {
        if (tag.need == kLinuxOnly && !plat::kSyslogAndKeyFiles) continue;
        if (index-- != 0) continue;
        if (beginsLine != nullptr) *beginsLine = tag.beginsLine;
        return tag.keyword;
    }
    return nullptr;
}
