// The pattern language and the filters of the decision chain. Each filter
// returns a CheckResult; it notes the rule it decided by in the
// work storage's verdict and gives the lines of its refusal to LogRefusal,
// so that in the decision chain the chain writes them with its answer.
#pragma once

#include "core/records.h"

// What a filter of the decision chain found: the connection passes, the
// filter refuses it, or (CheckFAP without a level) there was nothing to
// check, which the chain takes as a pass.
enum class CheckResult { kPass, kRefuse, kNotChecked };

// Letters and digits as the pattern language and the host-name test count
// them: ASCII only, whatever locale the host process has set.
inline bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The pattern language: '*', '?', '#', '$' and ranges.
int wildcmp(const char *pattern, const char *string, WorkStorage *pWS);
int wildcmplist(const char *list, const char *string, int mode, WorkStorage *pWS);
// wildcmp of the first length characters of pattern (up to a NUL), which
// need not be terminated.
int wildcmpn(const char *pattern, size_t length, const char *string, WorkStorage *pWS);
// True when a pattern beginning with first cannot match string: first is
// plain text (no element of the language) and string does not begin with
// it. A list's elements are passed over with it before they are copied.
bool FirstRulesOut(char first, const char *string);

// The address text GetHostIP writes: a dotted-decimal IPv4 address and its
// terminator.
enum { kHostIPSize = 16 };
// A host name to the dotted-decimal text of its first IPv4 address, into
// ipAddress (kHostIPSize bytes at least). 0 when resolved, else 1 with
// ipAddress empty; a name that does not begin with a letter is never looked
// up. Logs the lookup's outcome itself.
int GetHostIP(const char *hostName, char *ipAddress, WorkStorage *pWS);
// NamesHost: whether a connection pattern (of Patterns= or of a CON= rule)
// names a host to look up rather than an address: it begins with an ASCII
// letter and holds no ':'. A pattern with a ':' is an IPv6 address pattern
// (fe80::*), compared as text like any address; no host name holds one.
bool NamesHost(const char *pattern);

// IPv6 address texts: kIPv6TextSize holds the longest (45 characters and
// the terminator).
enum { kIPv6TextSize = 46 };
// ParseIPv6: text (terminated) as an IPv6 address into bytes (16, network
// order): eight groups of one to four hex digits separated by ':', any
// run of them written "::" once, the last two optionally as a dotted IPv4
// address (four decimal numbers to 255, without leading zeros). Anything
// else, a zone (%...), brackets or a port included, does not parse:
// false, bytes left undefined.
bool ParseIPv6(const char *text, unsigned char *bytes);
// FormatIPv6: 16 bytes to the text of RFC 5952 into out (kIPv6TextSize
// bytes at least): lower case, no leading zeros, the longest run of two or
// more zero groups (the first of equal ones) as "::", and an IPv4-mapped
// address (::ffff:0:0/96) ending in dotted decimal.
void FormatIPv6(const unsigned char *bytes, char *out, size_t outSize);
// CanonicalIPv6: conName in the form of FormatIPv6 into out (kIPv6TextSize
// bytes at least) when it parses as an IPv6 address; false otherwise, with
// out empty.
bool CanonicalIPv6(const char *conName, char *out, size_t outSize);

// The addresses a host-name pattern stands for, compared with one
// connection name: the first IPv4 address of the name, or, for an IPv6
// connection name, every IPv6 address of the name up to kHostAddressMax.
enum { kHostAddressMax = 16 };
struct HostAddresses {
    int count;
    bool ipv6;  // the texts are IPv6 addresses (else one IPv4 address)
    char text[kHostAddressMax][kIPv6TextSize];
    // All of them separated by ',' for the log lines.
    char shown[kHostAddressMax * kIPv6TextSize];
};
// ResolveHostPattern: hostName to the addresses it stands for against
// conName (the connection name as the checks compare it). A conName that
// holds a ':' is an IPv6 connection and gets the name's IPv6 addresses;
// every other conName the first IPv4 address through GetHostIP, exactly as
// before. 0 when resolved (out->count at least 1), else 1 with out->count
// 0 and out->shown empty. Logs the lookup's outcome itself.
int ResolveHostPattern(const char *hostName, const char *conName, HostAddresses *out, WorkStorage *pWS);
// HostAddressMatch: the index in hosts of the address conName is, or -1.
// An IPv4 address is matched by wildcmp as any pattern text; an IPv6 one
// is compared with conName in the form of CanonicalIPv6, so an address the
// agent writes in another form (upper case, leading zeros, no "::")
// matches the same; a conName that does not parse matches none.
int HostAddressMatch(const HostAddresses *hosts, const char *conName, WorkStorage *pWS);

CheckResult CheckConnectionPattern(MQCD *pCD, WorkStorage *pWS);
CheckResult CheckBlockedUserId(MQCD *pCD, WorkStorage *pWS);
CheckResult CheckUserId(MQCD *pCD, WorkStorage *pWS);
CheckResult CheckPartnerName(MQCD *pCD, MQCXP *pCXP, WorkStorage *pWS);
// kNotChecked when no level is configured.
CheckResult CheckFAP(MQCXP *pCXP, WorkStorage *pWS);
CheckResult CheckCONList(MQCD *pCD, WorkStorage *pWS);
CheckResult CheckSSLList(MQCD *pCD, MQCXP *pCXP, WorkStorage *pWS);
CheckResult CheckBlankUser(MQCD *pCD, WorkStorage *pWS);
CheckResult CheckInvalidUsers(MQCD *pCD, WorkStorage *pWS);

// Limits of the parts of CON= and SSL= rules.
enum {
    kConPatternMax = 63,  // the connection pattern of a CON= rule
    kMCAUserMax = 32,     // the user id (or KEY(from,length)) after MCA=
    kCertValueMax = 63,   // one attribute value of a certificate DN
};

// RuleField: the n-th (from 0) non-empty text between ';' of a CON= or
// SSL= rule, into out (cut to outSize-1; rules are shorter than kRuleSize).
// Returns the field's whole length, or -1 when the rule has no such field
// (out then holds "").
int RuleField(const char *rule, int n, char *out, size_t outSize);
// RuleFieldAt: the same field in place: its length, and its first
// character in *start (null when there is no such field).
int RuleFieldAt(const char *rule, int n, const char **start);
// RuleLimitFault: why a CON= or SSL= rule (the text after the keyword)
// cannot be used as written, as a refusal text for the log; null when it can.
// isCon tells the two kinds apart; the text is formatted into buf.
const char *RuleLimitFault(const char *rule, bool isCon, char *buf, size_t bufSize);

// The attribute extraction of the SSL rules. Index1: the 1-based position
// of the first occurrence of search that starts within the first length
// characters of text; 0 when there is none, -1 when search is empty.
int Index1(const char *text, long length, const char *search);
// GetParam outcomes.
enum { kParamFound = 0, kParamAbsent = 1, kParamTooLong = 2 };
// GetParam: the text between key and the next delim in text, into out
// (outSize bytes). kParamFound; kParamAbsent when the key or a delimiter
// after it is missing; kParamTooLong when the value does not fit. Out is
// written only on kParamFound.
int GetParam(const char *text, char *out, size_t outSize, const char *key, const char *delim);
// getDNMCAUser: the MCA user cut out of a DN attribute by a key text
// KEY(from,length) into out (outSize bytes, at most outSize-1 characters,
// blanks removed). Passes when a user id was extracted; refuses (after a
// level-0 line, but for an empty or over-long KEY) when not.
CheckResult getDNMCAUser(const char *spec, const char *dn, char *out, int outSize, WorkStorage *pWS);
// SetMCAField: the MQCD's 12-character MCA user id becomes the first 12
// characters of user, NUL bytes after a shorter one.
void SetMCAField(MQCD *pCD, const char *user);

// The rule a filter decided by, into the verdict (pWS->verdict) with its
// file and line. NoteRule: keyword and the first textLen characters of
// text (a rule as the reader stored it), placed at src; nothing for a
// setting from no file. NoteListPart: the part of a list setting (list,
// with parts, where its lines' values lie) that holds the byte at offset
// at, shown as keyword and the value its line added. Each returns the
// rule's index in the verdict, or -1 when none was added.
int NoteRule(WorkStorage *pWS, const char *filter, RuleSource src, const char *keyword, const char *text,
             size_t textLen);
int NoteListPart(WorkStorage *pWS, const char *filter, const ListSources &parts, const char *list, size_t at,
                 const char *keyword);

// Keeps text as the MCA user chosen for this instance (handed to the agent
// at MQXR_SEC_PARMS); a later choice replaces an earlier one.
void SetLongMCAUser(const char *text, WorkStorage *pWS);

// What the built module does instead of enforcing a setting (named as the
// check tool prints it: "Userids", "MAXCHL", ...), or null when it is in
// force. The check tool says so beside every such setting it prints.
const char *NotEnforcedYet(const char *setting);
