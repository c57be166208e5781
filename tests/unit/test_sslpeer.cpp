// SSL= rules and the MCA user cut out of the certificate: the self-signed
// test, the attribute values of realistic DNs (some made by openssl), the
// masks in their order, the actions and every refusal.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check_code.h"
#include "ws_fixture.h"

namespace {

// Plays the agent's side of CheckSSLList(): Rules() feeds SSL= lines through ProcessData(),
// Certificate() points cd and cxp at the two names, and Check() returns the verdict as a number, 2
// for accepted and 1 for refused. Tests with several cases call SetUp() again from their body, so
// whatever a case can change has to be put back there, and whatever a test sets itself, such as
// the trace level, has to follow that call.
class SslTest : public WorkStorageTest {
protected:
    void SetUp() override {
        WorkStorageTest::SetUp();
        // Has to come before bAllowSelfSigned is assigned below, or the reset could undo it.
        ResetSettings(ws.get());
        ws->call.lExitParmsVersion = 9;
        ws->call.lExitReason = MQXR_INIT_SEC;
        ws->read.bQMgrMatch = ws->read.bApply = 1;
        ws->set.bAllowSelfSigned = 0;
        // Zeroed, so LongMCAUser reads as "" until a check stores a user; the tests compare
        // against that to show that none was set.
        std::memset(&state, 0, sizeof state);
        ws->call.pState = &state;
        // Zeroing also leaves the name pointer null and its length 0, so a case that never calls
        // Certificate() looks like a connection without SSL.
        std::memset(&cd, 0, sizeof cd);
        cd.Version = kMQCDCurrentVersion;
        // Blanks tell an untouched field from a written one: a user set by the check is padded
        // with NULs instead, see Padded().
        std::memset(cd.MCAUserIdentifier, ' ', sizeof cd.MCAUserIdentifier);
        std::memset(&cxp, 0, sizeof cxp);
        cxp.Version = kMQCXPCurrentVersion;
        peer.clear();
        issuer.clear();
    }
    // The rules as the configuration stores them.
    void Rules(const std::vector<std::string> &rules) {
        // Each call replaces the list rather than adding to it; Rules({}) leaves no rule at all.
        ws->set.lSSLCount = 0;
        for (const std::string &r : rules) {
            // A rule that already ends in a semicolon gets no second one: "CN=*;" becomes
            // "SSL=CN=*;", while "CN=*;BLOCK" becomes "SSL=CN=*;BLOCK;". A rule must not be an
            // empty string, because back() needs a character.
            std::string line = "SSL=" + r + (r.back() == ';' ? "" : ";");
            // ProcessData() takes a writable, NUL-terminated line, hence the copy.
            std::vector<char> buf(line.begin(), line.end());
            buf.push_back('\0');
            // A failed ASSERT leaves only this helper; the calling test goes on with the rules
            // stored so far.
            ASSERT_EQ(ProcessData(buf.data(), ws.get()), 2) << line;
        }
    }
    // The certificate's subject and issuer as the agent hands them over.
    void Certificate(const std::string &subject, const std::string &by = "CN=Test CA,O=ACME,C=DK") {
        // Kept in members because cd and cxp receive only pointers: the strings must stay alive
        // and unchanged until Check() has run.
        peer = subject;
        issuer = by;
        // An empty name is handed over as a null pointer with length 0, which is how the tests
        // express a connection without SSL.
        cd.SSLPeerNamePtr = peer.empty() ? nullptr : &peer[0];
        cd.SSLPeerNameLength = static_cast<MQLONG>(peer.size());
        cxp.SSLRemCertIssNamePtr = issuer.empty() ? nullptr : &issuer[0];
        cxp.SSLRemCertIssNameLength = static_cast<MQLONG>(issuer.size());
    }
    int Check() { return Code(CheckSSLList(&cd, &cxp, ws.get())); }
    // Compares whole lines, so a message with anything before or after the expected text does not
    // count.
    bool Logged(const std::string &text) const {
        for (const std::string &t : Texts())
            if (t == text) return true;
        return false;
    }
    std::string LoggedLines() const {
        std::string all;
        for (const std::string &t : Texts()) all += t + "\n";
        return all;
    }
    // Takes the field by its size, not as a C string, so that the padding is compared too.
    std::string MCAField() const { return std::string(cd.MCAUserIdentifier, sizeof cd.MCAUserIdentifier); }
    // The 12 bytes expected in the MCA user field: "MQUSER" becomes six letters and six NULs, and
    // a longer name is cut after 12. The uncut name is checked through LongMCAUser.
    static std::string Padded(const std::string &user) {
        std::string f = user.substr(0, 12);
        f.resize(12, '\0');
        return f;
    }
    MQCD cd;
    MQCXP cxp;
    ExitInstanceState state;
    std::string peer, issuer;
};

// ---- getDNMCAUser ------------------------------------------------------------------

TEST_F(SslTest, McaUserFromTheCertificate) {
    const char *from99 = "Invalid MCA Specification was spefified. From shall be positive (1 thru 99)";
    const char *format = "Invalid MCA Specification was spefified. Format like: MCA=CN(15,8)";
    // The numbers are a start position, counted from 1, and a length, applied to the value before
    // blanks are dropped. From "John Smith", CN(1,8) cuts "John Smi" and yields "JohnSmi". The
    // value has 10 characters, so a start of 10 still gives "h" and 11 lies behind it. A length
    // reaching past the end is no error: CN(1,32) gives the whole name.
    struct Case {
        const char *spec;
        int rc;
        const char *out;   // when rc is 2
        const char *line;  // the level-0 line, "" for none
    } cases[] = {
        {"CN(1,8)", 2, "JohnSmi", ""},
        {"CN(6,5)", 2, "Smith", ""},
        {"CN(10,5)", 2, "h", ""},
        {"CN(11,5)", 1, nullptr, "Specified MCA=CN(11,5) pointed points behind the value"},
        {"CN(0,5)", 1, nullptr, from99},
        {"CN(99,5)", 1, nullptr, "Specified MCA=CN(99,5) pointed points behind the value"},
        {"CN(100,5)", 1, nullptr, from99},
        {"CN(1,32)", 2, "JohnSmith", ""},
        {"CN(1,33)", 1, nullptr, "Invalid MCA Specification was spefified. From shall be positive (1 thru 32)"},
        {"CN(15)", 1, nullptr, format},
        {"CN(15,)", 1, nullptr, format},
        {"CN(1,8", 1, nullptr, format},
        {"CN", 1, nullptr, format},
        {"CN(-1,5)", 1, nullptr, from99},
        {"CN( 6, 5)", 2, "Smith", ""},
        {"O(1,4)", 2, "ACME", ""},
        {"COMMONN(1,4)", 1, nullptr, ""},  // KEY longer than 6
        {"(1,4)", 1, nullptr, ""},         // empty KEY
        {"N(1,4)", 2, "John", ""},      // found at the end of CN=
        {"OU(1,4)", 1, nullptr, "Specified MCA=OU(1,4) refused: the certificate's DN holds no attribute OU="},
        {"CN(5,1)", 1, nullptr, "Specified MCA=CN(5,1) gives an empty user id"},  // only the blank
    };
    for (const Case &c : cases) {
        // Needed for each case, since the log is compared as a whole below and must not hold lines
        // of the case before.
        SetUp();
        // Room for the longest length accepted, 32, and the terminator.
        char out[33];
        // Filled with a visible byte, so a result that was not written or not terminated fails the
        // comparison.
        std::memset(out, 'x', sizeof out);
        // The DN ends in a comma because a value is only found when its delimiter follows it;
        // GetParam() below shows "CN=A" without one counted as absent.
        EXPECT_EQ(Code(getDNMCAUser(c.spec, "CN=John Smith,O=ACME,", out, sizeof out, ws.get())), c.rc) << c.spec;
        if (c.rc == 2) {
            EXPECT_STREQ(out, c.out) << c.spec;
        }
        // Checks the complete log, so an unexpected extra line fails as well, and "" demands
        // silence.
        EXPECT_EQ(LoggedLines(), std::string(c.line) + (c.line[0] ? "\n" : "")) << c.spec;
    }
}

// Pins the plain text search under the DN handling: a key is matched wherever its characters
// stand, not only at the start of an attribute. Several rule cases further down rest on this.
TEST_F(SslTest, AttributeExtractionHelpers) {
    // Positions count from 1: the C of "PC=" is the seventh character, ahead of the real "C=" at
    // 11.
    EXPECT_EQ(Index1("CN=A,PC=1,C=DK", 14, "C="), 7);  // inside PC=
    EXPECT_EQ(Index1("CN=A,PC=1,C=DK", 1, "N="), 0);   // would start past the first character
    // A length beyond the end of the text is harmless; the search stops at the terminator.
    EXPECT_EQ(Index1("CN=A", 100, "X"), 0);
    EXPECT_EQ(Index1("CN=A", 4, ""), -1);
    char out[8] = "keep";
    EXPECT_EQ(GetParam("PC=1234,C=DK,", out, sizeof out, "C=", ","), kParamFound);
    EXPECT_STREQ(out, "1234");  // the key is found at the end of PC=
    std::strcpy(out, "keep");
    EXPECT_EQ(GetParam("CN=A,", out, sizeof out, "OU=", ","), kParamAbsent);
    EXPECT_EQ(GetParam("CN=A", out, sizeof out, "CN=", ","), kParamAbsent);  // no delimiter after it
    // Eight characters and a terminator need nine bytes and out has eight. The value is refused
    // rather than cut, and out keeps its old content.
    EXPECT_EQ(GetParam("CN=ABCDEFGH,", out, sizeof out, "CN=", ","), kParamTooLong);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(GetParam("CN=,", out, sizeof out, "CN=", ","), kParamFound);
    EXPECT_STREQ(out, "");
}

// ---- rules ---------------------------------------------------------------------------

TEST_F(SslTest, RulesDecide) {
    // Rules are tried in the order given and the first whose masks all fit and whose action is
    // known decides. An attribute without an item in the rule is not constrained, except CN, where
    // a missing item means an empty CN. If no rule decides, the certificate is refused.
    struct Case {
        const char *name;
        const char *dn;
        std::vector<std::string> rules;
        int rc;
        const char *user;  // the MCA user set, null for none
        const char *line;  // a level-0 line written, or null
    } cases[] = {
        {"O and CN pass, the others unconstrained", "CN=QM2,OU=MQ,O=ACME,C=DK", {"CN=QM*,O=ACME;MCA=MQUSER"}, 2,
         "MQUSER", "SSL Set MCA userid to: [MQUSER]"},
        {"O fails", "CN=QM2,OU=MQ,O=ACME,C=DK", {"CN=QM*,O=OTHER;MCA=*"}, 1, nullptr,
         "No Matching SSL settings found for certificate: [CN=QM2,OU=MQ,O=ACME,C=DK,]"},
        {"no CN item demands an empty CN", "CN=QM2,O=ACME", {"O=ACME;MCA=X"}, 1, nullptr,
         "SSL entry skipped. Didn't match CN=."},
        {"block", "CN=BADGUY,O=ACME", {"CN=BAD*;BLOCK"}, 1, nullptr, "Connection refused, CN requested blocked"},
        {"a fitting rule without an action", "CN=BOB,O=ACME", {"CN=*;"}, 1, nullptr,
         "No Matching SSL settings found for certificate: [CN=BOB,O=ACME,]"},
        {"an unknown action", "CN=BOB,O=ACME", {"CN=*;ALLOW"}, 1, nullptr,
         "No Matching SSL settings found for certificate: [CN=BOB,O=ACME,]"},
        {"a missing OU is empty", "CN=BOB,O=ACME", {"CN=BOB,OU=MQ;MCA=A1", "CN=BOB,OU=*;MCA=A2"}, 2, "A2", nullptr},
        {"first fitting rule ends the search", "CN=BOB,O=ACME", {"CN=B*;MCA=FIRST", "CN=BOB;BLOCK"}, 2, "FIRST",
         nullptr},
        {"MCA=* leaves the MCA user", "CN=BOB,O=ACME", {"CN=BOB;MCA=*"}, 2, nullptr, nullptr},
        {"leading SERIALNUMBER", "SERIALNUMBER=12,CN=BOB,O=ACME", {"CN=BOB,O=ACME;MCA=BOB1"}, 2, "BOB1", nullptr},
        {"OU before CN is still a value", "OU=X,CN=Y,O=Z,C=DK", {"CN=Y,OU=X;MCA=Y1"}, 2, "Y1", nullptr},
        {"no CN at all", "OU=X,O=Z,C=DK", {"OU=*;MCA=ANY"}, 1, nullptr,
         "No Matching SSL settings found for certificate: [OU=X,O=Z,C=DK,]"},
        {"C is taken from PC= that comes first", "CN=A,PC=1234,C=DK", {"CN=A,C=DK;MCA=DK", "CN=A,C=1234;MCA=PC"}, 2,
         "PC", nullptr},
        {"C= of the rule is found inside its PC=", "CN=A,PC=1234,C=DK", {"CN=A,PC=12*;MCA=RULEPC"}, 2, "RULEPC",
         nullptr},
        {"MCA= cut from the CN", "CN=John Smith,O=ACME", {"CN=John*;MCA=CN(1,8)"}, 2, "JohnSmi", nullptr},
        {"MCA= from an attribute before the CN", "OU=Payments,CN=J,O=ACME", {"CN=J;MCA=OU(1,8)"}, 1, nullptr,
         "Specified MCA=OU(1,8) refused: the certificate's DN holds no attribute OU="},
        {"blanks at the end of the DN stay in the last value", "CN=BOB,O=ACME  ", {"CN=BOB,O=ACME;MCA=X"}, 1,
         nullptr, nullptr},
        {"mask ? stands for a blank", "CN=BOB,O=ACME Corp", {"CN=BOB,O=ACME?Corp;MCA=X"}, 2, "X", nullptr},
        {"case matters", "CN=bob,O=ACME", {"CN=BOB;MCA=X"}, 1, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SetUp();
        Rules(c.rules);
        Certificate(c.dn);
        EXPECT_EQ(Check(), c.rc) << c.name;
        // Checked for refusals too: the field must then still hold its 12 blanks, as it must after
        // MCA=*.
        EXPECT_EQ(MCAField(), c.user ? Padded(c.user) : std::string(12, ' ')) << c.name;
        EXPECT_STREQ(state.LongMCAUser, c.user ? c.user : "") << c.name;
        // A null line means that the log is not looked at, not that it must be empty.
        if (c.line) {
            EXPECT_TRUE(Logged(c.line)) << c.name << "\n" << LoggedLines();
        }
    }
}

// Two views of one DN: the stored peer starts at the first CN= and loses the OU before it, while
// the attribute values are still read from the full DN, so OU is X. That is why MCA=OU(1,8) fails
// above for an OU that precedes the CN, although an OU= mask can match it.
TEST_F(SslTest, SslPeerHoldsTheDnFromItsFirstCnWithTheAppendedComma) {
    // The attribute lines checked below are trace output, so tracing has to be on.
    ws->set.lTraceLevel = 1;
    Rules({"CN=Y;MCA=Y1"});
    Certificate("OU=X,CN=Y,O=Z,C=DK");
    EXPECT_EQ(Check(), 2);
    EXPECT_STREQ(ws->conn.SSLPeer, "CN=Y,O=Z,C=DK,");
    EXPECT_TRUE(Logged("CheckSSLList() MQCD CN=[Y],O=[Z],C=[DK]"));
    EXPECT_TRUE(Logged("CheckSSLList() MQCD OU=[X],L=[],ST=[],PC=[]"));
}

TEST_F(SslTest, MasksAreTestedInTheirOrder) {
    // O is tested before CN, so O's mismatch ends the rule.
    ws->set.lTraceLevel = 2;
    // Both items mismatch, so the log shows which was tested first.
    Rules({"CN=NOTBOB,O=OTHER;MCA=X"});
    Certificate("CN=BOB,O=ACME,C=DK");
    EXPECT_EQ(Check(), 1);
    std::vector<std::string> tested;
    for (const std::string &t : Texts())
        if (t.find(" Cert=[") != std::string::npos || t.find("Didn't match") != std::string::npos) tested.push_back(t);
    // Comparing the whole list also proves that nothing was tested after O.
    EXPECT_EQ(tested, (std::vector<std::string>{"O= Cert=[ACME] mask=[OTHER]", "SSL entry skipped. Didn't match O=."}));

    // Starts afresh, so the lines collected next come from the second certificate alone.
    SetUp();
    ws->set.lTraceLevel = 1;
    // The items are deliberately shuffled: the order of testing is fixed as C, O, OU, L, CN, ST,
    // PC, whatever order the rule was written in.
    Rules({"C=D*,ST=S*,CN=B*,L=C*,OU=M*,O=A*,PC=1*;MCA=ALL7"});
    Certificate("CN=BOB,OU=MQ,O=ACME,L=Copenhagen,ST=Sjaelland,C=DK,PC=1000");
    EXPECT_EQ(Check(), 2);
    std::vector<std::string> matched;
    for (const std::string &t : Texts())
        if (t.rfind("SSL Pattern matched ", 0) == 0) matched.push_back(t);
    EXPECT_EQ(matched, (std::vector<std::string>{"SSL Pattern matched C=[D*]", "SSL Pattern matched O=[A*]",
                                                 "SSL Pattern matched OU=[M*]", "SSL Pattern matched L=[C*]",
                                                 "SSL Pattern matched CN=[B*]", "SSL Pattern matched ST=[S*]",
                                                 "SSL Pattern matched PC=[1*]"}));
}

// ---- self-signed, lengths, channels without SSL ----------------------------------

TEST_F(SslTest, SelfSignedAndLengthLimits) {
    // The length cases are built around a limit of 512: "CN=A,DC=" has 8 characters, so 503 more
    // make 511, which still reaches the BLOCK rule, and 504 make 512, which is refused before it.
    // In the case with trailing blanks, "CN=ME" and its four blanks are as long as the 9
    // characters of the subject.
    struct Case {
        const char *name;
        std::string dn, by;
        int allowSelfSigned;
        std::vector<std::string> rules;
        int rc;
        const char *line;
    } cases[] = {
        {"self-signed refused before any rule", "CN=ME,O=X", "CN=ME,O=X", 0, {}, 1,
         "Connection refused, Self signed Certificates is not allowed. Certificate was issued by [CN=ME,O=X]"},
        {"self-signed allowed: the rules decide", "CN=ME,O=X", "CN=ME,O=X", 1, {"CN=ME;MCA=ME"}, 2, nullptr},
        {"different lengths are never self-signed", "CN=ME,O=X", "CN=ME", 0, {}, 2, nullptr},
        {"issuer without trailing blanks begins the peer", "CN=ME,O=X", "CN=ME    ", 0, {}, 1,
         "Connection refused, Self signed Certificates is not allowed. Certificate was issued by [CN=ME]"},
        {"511 characters are evaluated", "CN=A,DC=" + std::string(503, 'd'), "", 0, {"CN=*;BLOCK"}, 1,
         "Connection refused, CN requested blocked"},
        {"512 are refused", "CN=A,DC=" + std::string(504, 'd'), "", 0, {"CN=*;BLOCK"}, 1,
         "Connection refused, SSLPeerName too long max [512] was [512]"},
        {"no SSL: rules do not apply", "", "", 0, {"CN=*;BLOCK"}, 2, nullptr},
    };
    for (const Case &c : cases) {
        SetUp();
        // Has to follow SetUp(), which switches self-signed certificates off.
        ws->set.bAllowSelfSigned = c.allowSelfSigned;
        // With an empty list no rule can refuse, so a result of 1 in those cases comes from the
        // self-signed test alone.
        Rules(c.rules);
        Certificate(c.dn, c.by);
        EXPECT_EQ(Check(), c.rc) << c.name;
        if (c.line) {
            EXPECT_TRUE(Logged(c.line)) << c.name << "\n" << LoggedLines();
        }
    }
    // A channel definition before version 7 has no SSL fields.
    SetUp();
    Rules({"CN=*;BLOCK"});
    // Subject and issuer are equal and the rule blocks every CN, so either would refuse; a result
    // of 2 shows that the names were not looked at.
    Certificate("CN=ME", "CN=ME");
    cd.Version = 6;
    EXPECT_EQ(Check(), 2);
}

TEST_F(SslTest, AValueLongerThanItsFieldRefusesOnlyWhereItIsCompared) {
    // One character more than the 63 a value may have.
    const std::string ou(64, 'u');
    // The mask OU=* would fit any value, so the refusal comes from the length alone.
    Rules({"CN=BOB,OU=*;MCA=X"});
    Certificate("CN=BOB,OU=" + ou + ",O=ACME");
    EXPECT_EQ(Check(), 1);
    EXPECT_TRUE(Logged("Connection refused, certificate attribute OU= longer than 63 characters"));
    EXPECT_STREQ(state.LongMCAUser, "");

    SetUp();
    Rules({"CN=BOB;MCA=X"});  // OU is not compared
    Certificate("CN=BOB,OU=" + ou + ",O=ACME");
    EXPECT_EQ(Check(), 2);

    SetUp();
    Rules({"CN=BOB;MCA=X"});
    Certificate("CN=BOB,OU=" + std::string(63, 'u') + ",O=ACME");
    EXPECT_EQ(Check(), 2);

    SetUp();
    // The missing CN item asks for an empty CN. A CN too long for its field must not pass for an
    // empty one, or this rule would accept the certificate.
    Rules({"O=ACME;MCA=X"});  // no CN item: the long CN is not empty
    Certificate("CN=" + std::string(70, 'c') + ",O=ACME");
    EXPECT_EQ(Check(), 1);
}

TEST_F(SslTest, NulByteOrHugeLengthsNeverReadPastTheName) {
    Rules({"CN=*;MCA=X"});
    // The explicit length of 16 keeps what follows the NUL; built from the literal alone, the
    // string would end at "CN=GOOD". The rule accepts any CN, so only the NUL can cause the
    // refusal.
    Certificate(std::string("CN=GOOD\0,CN=EVIL", 16));
    EXPECT_EQ(Check(), 1);
    EXPECT_TRUE(Logged("Connection refused, SSLPeerName holds a NUL byte"));

    SetUp();
    Rules({"CN=*;MCA=X"});
    static char shortName[] = "CN=X";
    cd.SSLPeerNamePtr = shortName;
    // The largest value of a 32-bit signed length, for an array of five bytes: the length must be
    // judged before the name is read, and adding to it would overflow.
    cd.SSLPeerNameLength = 0x7fffffff;
    cxp.SSLRemCertIssNamePtr = shortName;
    cxp.SSLRemCertIssNameLength = 0x7fffffff;
    EXPECT_EQ(Check(), 1);

    // A length without a name: the rules cannot be skipped as for a
    // connection without SSL.
    SetUp();
    Rules({"CN=BAD*;BLOCK", "CN=*;MCA=X"});
    Certificate("");
    // Set after Certificate(), which would have stored 0 along with the null pointer.
    cd.SSLPeerNameLength = 20;
    EXPECT_EQ(Check(), 1);
    EXPECT_TRUE(Logged("Connection refused, SSLPeerName of length [20] was not passed"));
    EXPECT_STREQ(state.LongMCAUser, "");
}

// These limits are enforced while the configuration is read, before any certificate is seen. The
// lines go to ProcessData() directly because Rules() asserts that each one is accepted.
TEST_F(SslTest, LimitsOfTheMcaUserAreRefusedWhenRead) {
    struct Case {
        std::string rule;
        int rc;
        const char *message;
    } cases[] = {
        {"CN=*;MCA=" + std::string(32, 'U'), 2, nullptr},
        {"CN=*;MCA=" + std::string(33, 'U'), 1, "Connection refused, SSL MCA= user id too long, max [32] was [33]"},
        {"CN=*;MCA=", 1, "Connection refused, SSL MCA= names no user id"},
        {"CN=*;MCA=CN(1,8)", 2, nullptr},
    };
    for (const Case &c : cases) {
        SetUp();
        std::string line = "SSL=" + c.rule + ";";
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        EXPECT_EQ(ProcessData(buf.data(), ws.get()), c.rc) << c.rule;
        if (c.message) {
            EXPECT_TRUE(Logged(c.message)) << c.rule << "\n" << LoggedLines();
        }
    }
}

// ---- certificates made by openssl ------------------------------------------------------

// Runs a shell command; its standard output.
std::string Shell(const std::string &command) {
    // Stays empty when the command cannot be started, just as for a command that prints nothing.
    // The exit status is not reported, so callers have to judge by the output.
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// A DN as openssl prints it (most specific attribute first) in the queue
// manager's form: SERIALNUMBER= and PC= for openssl's long names.
std::string QueueManagerForm(std::string dn) {
    // The loop below ends because no replacement contains the name it replaces; the search is
    // case-sensitive. A pair added here has to keep to that. Trailing line ends are removed as
    // well, since they would become part of the last value.
    const std::pair<const char *, const char *> names[] = {{"serialNumber=", "SERIALNUMBER="},
                                                           {"postalCode=", "PC="}};
    for (const auto &n : names)
        for (size_t at; (at = dn.find(n.first)) != std::string::npos;) dn.replace(at, std::strlen(n.first), n.second);
    while (!dn.empty() && (dn.back() == '\n' || dn.back() == '\r')) dn.pop_back();
    return dn;
}

struct Made {
    std::string subject, issuer;
};

// A certificate for subj signed by the CA in dir (made on first use), or
// self-signed; its subject and issuer in the queue manager's form.
Made MakeCertificate(const std::string &dir, const std::string &name, const std::string &subj, bool selfSigned) {
    // Elliptic curve keys without a passphrase, so openssl never stops to ask for one.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string ca = dir + "/ca";
    // The CA is made once per directory and shared by later calls, so their certificates have the
    // same issuer. The comparison includes the line end that echo prints.
    if (!selfSigned && Shell("test -f " + ca + ".pem && echo yes") != "yes\n")
        Shell("openssl req -x509" + key + " -keyout " + ca + ".key -out " + ca +
            ".pem -days 2 -subj '/C=DK/O=ACME/CN=ACME Test CA' 2>/dev/null");
    const std::string base = dir + "/" + name;
    if (selfSigned) {
        // subj stands between single quotes in the shell command and must not contain one; the
        // paths are not quoted, so dir and name must be free of blanks.
        Shell("openssl req -x509" + key + " -keyout " + base + ".key -out " + base + ".pem -days 2 -subj '" + subj +
            "' 2>/dev/null");
    } else {
        Shell("openssl req -new" + key + " -keyout " + base + ".key -out " + base + ".csr -subj '" + subj +
            "' 2>/dev/null");
        Shell("openssl x509 -req -in " + base + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -out " +
            base + ".pem -days 2 2>/dev/null");
    }
    Made m;
    // RFC2253 prints the attributes in reverse: a subject given as /C=DK/.../CN=x comes out as
    // CN=x,...,C=DK, the order in which the rules tests write their DNs.
    m.subject = QueueManagerForm(Shell("openssl x509 -in " + base + ".pem -noout -subject -nameopt RFC2253 2>/dev/null"));
    m.issuer = QueueManagerForm(Shell("openssl x509 -in " + base + ".pem -noout -issuer -nameopt RFC2253 2>/dev/null"));
    // Cuts the label openssl prints before the name, 8 characters here and 7 for the issuer.
    if (m.subject.rfind("subject=", 0) == 0) m.subject.erase(0, 8);
    if (m.issuer.rfind("issuer=", 0) == 0) m.issuer.erase(0, 7);
    return m;
}

TEST_F(SslTest, DnsOfCertificatesMadeByOpenssl) {
    // Fails rather than skips when the tool is missing, so the cases below cannot silently go
    // untested.
    ASSERT_FALSE(Shell("command -v openssl").empty()) << "openssl is not installed (scripts/install-deps --tests)";
    const std::string dir = this->dir;
    Made client = MakeCertificate(dir, "client",
                                  "/C=DK/ST=Sjaelland/L=Copenhagen/O=ACME Corp/OU=Payments/CN=pay-app-0042", false);
    // The exact DNs are asserted first, so a change in openssl's output shows up here and not as a
    // puzzling rule result below.
    ASSERT_EQ(client.subject, "CN=pay-app-0042,OU=Payments,O=ACME Corp,L=Copenhagen,ST=Sjaelland,C=DK");
    ASSERT_EQ(client.issuer, "CN=ACME Test CA,O=ACME,C=DK");
    Made serial = MakeCertificate(dir, "serial", "/C=DK/O=ACME Corp/OU=Batch/CN=batch07/serialNumber=4711", false);
    ASSERT_EQ(serial.subject, "SERIALNUMBER=4711,CN=batch07,OU=Batch,O=ACME Corp,C=DK");
    Made postal = MakeCertificate(dir, "postal", "/C=SE/postalCode=11122/O=Nordbank/CN=gw1", false);
    ASSERT_EQ(postal.subject, "CN=gw1,O=Nordbank,PC=11122,C=SE");
    Made self = MakeCertificate(dir, "self", "/C=DK/O=ACME Corp/CN=rogue", true);
    ASSERT_EQ(self.subject, self.issuer);

    struct Case {
        const char *name;
        // A reference, so the certificates above have to outlive the table.
        const Made &cert;
        std::vector<std::string> rules;
        int allowSelfSigned;
        int rc;
        // The user expected, null for none. CN(1,8) cuts "pay-app-" from "pay-app-0042". For the
        // postal certificate C= is found inside "PC=11122", so the C=SE rule misses and C=111*
        // fits.
        const char *user;
    } cases[] = {
        {"MCA cut from the CN", client, {"CN=pay-app-*,OU=Payments,O=ACME?Corp,C=DK;MCA=CN(1,8)"}, 0, 2, "pay-app-"},
        {"all the attributes of the client", client,
         {"C=DK,O=ACME*,OU=Pay*,L=Copen*,CN=pay-*,ST=Sj*;MCA=PAYAPP"}, 0, 2, "PAYAPP"},
        {"ST mismatch", client, {"CN=pay-*,ST=Jylland;MCA=X"}, 0, 1, nullptr},
        {"leading serial number", serial, {"CN=batch##,O=ACME*;MCA=CN(1,7)"}, 0, 2, "batch07"},
        {"PC= before C=: C takes the postal code", postal, {"CN=gw1,C=SE;MCA=SE", "CN=gw1,C=111*;MCA=PCUSER"}, 0, 2,
         "PCUSER"},
        {"self-signed refused", self, {"CN=*;MCA=ANY"}, 0, 1, nullptr},
        {"self-signed allowed", self, {"CN=rogue;BLOCK", "CN=*;MCA=ANY"}, 1, 1, nullptr},
    };
    for (const Case &c : cases) {
        SetUp();
        ws->set.bAllowSelfSigned = c.allowSelfSigned;
        Rules(c.rules);
        Certificate(c.cert.subject, c.cert.issuer);
        // The two self-signed cases both give 1 for different reasons: without permission the
        // certificate is refused although CN=* would fit, and with it the BLOCK rule for CN=rogue
        // decides.
        EXPECT_EQ(Check(), c.rc) << c.name << "\n" << LoggedLines();
        EXPECT_STREQ(state.LongMCAUser, c.user ? c.user : "") << c.name;
    }
}

}  // namespace
