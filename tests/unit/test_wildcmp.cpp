// The pattern language: single patterns, lists, the range trace, and the
// position-set matcher against a plain backtracking walk.
#include <cctype>
#include <random>

#include "ws_fixture.h"

namespace {

// The backtracking walk, step by step as the pattern language describes it;
// the matcher must give the same result for every pattern and string.
bool RefDigit(char c) { return c >= '0' && c <= '9'; }
// Plain ASCII ranges rather than isalpha, so neither the locale nor a byte above 127 can turn a
// character into a letter.
bool RefLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Returns 1 or 0, and callers add the results up as counts. Only '*' recurses; any other element
// takes exactly one string character, so p and s move forward together.
int RefMatch(const char *p, const char *s) {
    while (*p != '\0') {
        if (*p == '*') {
            // Each non-empty tail of s is tried against the rest of the pattern. The empty tail is
            // left to the lines below, which put s at its end and go on in the same loop: "abc*"
            // on "abc" skips this loop, passes the star and returns 1.
            for (const char *t = s; *t != '\0'; ++t)
                if (RefMatch(p + 1, t)) return 1;
            s += std::strlen(s);
            ++p;
            continue;
        }
        // Equality comes before the special meanings, so "[0-9]" matches the text "[0-9]"
        // character by character. The price shows on the string "[": the '[' is used up as a
        // literal, then '0' meets the end and the result is 0.
        if (*p == *s) {
            ++p;
            ++s;
            continue;
        }
        // Stars are handled above, so whatever element stands here needs a character and the
        // string has none left.
        if (*s == '\0') return 0;
        switch (*p) {
        case '?':
            break;
        case '#':
            if (!RefDigit(*s)) return 0;
            break;
        case '$':
            if (!RefLetter(*s)) return 0;
            break;
        case '[':
        case '(': {
            char closer = *p == '[' ? ']' : ')';
            // The order of the tests keeps the reads inside the pattern: p[2] is read only once
            // p[1] is a letter or digit, hence not the terminator, and so on up to p[4]. A
            // malformed range fails this path.
            if (!(RefDigit(p[1]) || RefLetter(p[1])) || p[2] != '-' || !(RefDigit(p[3]) || RefLetter(p[3])) ||
                p[4] != closer)
                return 0;
            // Compares as signed whatever the platform's plain char is: byte 0xE9 becomes -23,
            // below '0' (48) and below every other bound a range may have.
            signed char c = static_cast<signed char>(*s);
            // Both bounds are included. Reversed bounds give an empty range: for "[9-0]" and '5',
            // 53 is below 57, so the match fails.
            if (c < static_cast<signed char>(p[1]) || c > static_cast<signed char>(p[3])) return 0;
            // Leaves p on the closer; the shared step below passes it, so five pattern characters
            // consume one string character.
            p += 4;
            break;
        }
        default:
            return 0;
        }
        ++p;
        ++s;
    }
    return *s == '\0';
}

// Tries the elements from left to right and stops at the first that matches. The mode matters only
// to the BLANK_USERID rule.
int RefList(const std::string &list, const std::string &s, int mode) {
    size_t at = 0;
    for (;;) {
        // The cut ignores brackets, so "(0-9,5)" becomes "(0-9" and "5)", neither of them a valid
        // range.
        size_t end = list.find_first_of(",;", at);
        bool separated = end != std::string::npos;
        std::string element = list.substr(at, separated ? end - at : std::string::npos);
        // Emptiness ends the list only after the last separator. An empty element before a
        // separator is a real pattern and matches the empty string, which is why ",JOE" accepts ""
        // and "JOE," does not.
        if (element.empty() && !separated) return 0;
        // An overlong element is skipped, not treated as an error; the elements after it still get
        // their turn.
        if (element.size() <= 254) {
            // Compares at most twelve characters: a longer element passes on its prefix, while a
            // shorter one such as BLANK_USERI compares unequal. The test needs an empty string;
            // otherwise the element is just a pattern.
            if (mode == 1 && separated && element.compare(0, 12, "BLANK_USERID") == 0 && s.empty()) return 1;
            if (RefMatch(element.c_str(), s.c_str())) return 1;
        }
        if (!separated) return 0;
        // After a trailing separator this equals list.size(), which substr still accepts, giving
        // the empty element that ends the loop.
        at = end + 1;
    }
}

}  // namespace

using WildTest = WorkStorageTest;

// The expected results are written out instead of taken from RefMatch, so this table also holds
// when the reference walk itself is changed.
TEST_F(WildTest, SinglePatterns) {
    struct Case {
        const char *pattern, *string;
        int result;
    } cases[] = {
        {"*", "", 1},
        {"**", "abc", 1},
        {"", "", 1},
        {"", "a", 0},
        {"10.1.*", "10.1.2.3", 1},
        {"10.1.*", "10.1.", 1},
        {"10.1.*", "10.2.1.1", 0},
        {"10.1.?.*", "10.1..5", 0},  // '?' takes the second dot, then '.' meets '5'
        {"a?c", "ac", 0},
        {"abc*", "abc", 1},
        {"*abc", "xxabc", 1},
        {"*abc", "abcx", 0},
        {"a*b*c", "aXbYbZc", 1},
        {"a*b*c", "aXbYbZ", 0},
        {"JOE", "joe", 0},
        {"###", "123", 1},
        {"###", "12a", 0},
        {"###", "12", 0},
        {"$$#", "AB1", 1},
        {"$", "_", 0},
        {"[0-9]", "5", 1},
        {"[0-9]", "[0-9]", 1},  // literal first, '[' consuming only itself
        {"[0-9]", "[", 0},
        {"[9-0]", "5", 0},
        {"[0-9", "5", 0},
        {"[0-9)", "5", 0},  // closer must match the opener
        {"(0-9]", "5", 0},
        {"[!-~]", "a", 0},  // bounds must be letters or digits
        {"(A-F)##", "C42", 1},
        {"(A-F)##", "G42", 0},
        {"[A-z]", "_", 1},  // codes, not classes: '_' lies between 'Z' and 'a'
        {"[a-z]", "\xe9", 0},  // high bytes are negative, below every bound
        {"[0-9]", "\x80", 0},
        {"?", "\xe9", 1},
        {"?#$", "?#$", 1},  // specials match themselves first
        {"#", "#", 1},
        {"$", "$", 1},
        {"*[0-9]", "abc7", 1},
        {"*[0-9]", "abc7x", 0},
        {"x[0-9]*", "x", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wildcmp(c.pattern, c.string, ws.get()), c.result) << c.pattern << " vs " << c.string;
}

TEST_F(WildTest, Lists) {
    struct Case {
        const char *list;
        int mode;
        const char *string;
        int result;
    } cases[] = {
        {"JOE;ANN,BOB", 0, "BOB", 1},
        {"JOE;ANN,BOB", 1, "BOB", 1},
        {"JOE;ANN,BOB", 0, "ANN", 1},
        {"JOE;ANN,BOB", 0, "JO", 0},
        {",JOE", 0, "", 1},  // empty first element
        {",JOE", 1, "", 1},
        {"JOE,;ANN", 0, "", 1},  // empty middle element
        {"JOE,", 0, "", 0},      // a trailing separator adds no element
        {"JOE,", 1, "", 0},
        {"BLANK_USERID,JOE", 1, "", 1},
        {"BLANK_USERIDS;JOE", 1, "", 1},  // the first twelve characters decide
        {"BLANK_USERI,JOE", 1, "", 0},
        {"BLANK_USERID,JOE", 0, "", 0},
        {"BLANK_USERID,JOE", 1, "JOE", 1},
        {"BLANK_USERID,ANN", 1, "JOE", 0},
        {"BLANK_USERID,ANN", 1, "BLANK_USERID", 1},  // an ordinary pattern then
        {"BLANK_USERID", 1, "", 0},  // only an element that a separator ends
        {"JOE,BLANK_USERID", 1, "", 0},
        {"JOE,BLANK_USERID;", 1, "", 1},
        {"APP1.*,APP2.SVRCONN", 0, "APP1.SVRCONN", 1},
        {"(0-9,5)", 0, "5", 0},  // elements are cut before the pattern is read
        {"[0-9],5", 0, "5", 1},
        {"*", 0, "", 1},
    };
    for (const auto &c : cases) {
        // Run again for each case; the trace level is set afterwards, once the fixture has been
        // prepared anew.
        SetUp();
        ws->set.lTraceLevel = 1;
        EXPECT_EQ(wildcmplist(c.list, c.string, c.mode, ws.get()), c.result)
            << c.list << " mode " << c.mode << " vs [" << c.string << "]";
    }
}

// The trace level decides only whether the line is recorded; the match result is 1 at both levels.
TEST_F(WildTest, BlankUserLineAtLevelOne) {
    ws->set.lTraceLevel = 1;
    ASSERT_EQ(wildcmplist("BLANK_USERID,JOE", "", 1, ws.get()), 1);
    EXPECT_EQ(Texts(), std::vector<std::string>{"  BLANK_USER match"});

    SetUp();
    ws->set.lTraceLevel = 0;
    ASSERT_EQ(wildcmplist("BLANK_USERID,JOE", "", 1, ws.get()), 1);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(WildTest, RangeTraceCarriesSignedCodes) {
    // 'A', 'F' and 'C' are 65, 70 and 67. The two '#' elements add no line of their own.
    ws->set.lTraceLevel = 3;
    ASSERT_EQ(wildcmp("(A-F)##", "C42", ws.get()), 1);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Testing..... from 65 to 70 string 67"});

    SetUp();
    ws->set.lTraceLevel = 3;
    // The line appears although the range rejects the character, so it reports the test and not
    // its success. Byte 0x80 shows as -128, its signed value.
    ASSERT_EQ(wildcmp("[0-9]", "\x80", ws.get()), 0);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Testing..... from 48 to 57 string -128"});

    // Only a well-formed range reached with a different character is tested.
    SetUp();
    // The first pattern has no closer, and in the second '[' equals the string's first character
    // and is taken as a literal, so neither call compares a range.
    ws->set.lTraceLevel = 3;
    EXPECT_EQ(wildcmp("[0-9", "5", ws.get()), 0);
    EXPECT_EQ(wildcmp("[0-9]", "[0-9]", ws.get()), 1);
    EXPECT_TRUE(Texts().empty());

    // Below trace level 3 the line is formatted but not written.
    SetUp();
    ws->set.lTraceLevel = 2;
    ASSERT_EQ(wildcmp("(A-F)", "C", ws.get()), 1);
    EXPECT_STREQ(ws->scratch.MsgBuf, "Testing..... from 65 to 70 string 67");
    EXPECT_TRUE(Texts().empty());

    SetUp();
    ws->set.lTraceLevel = 0;
    // A marker that any formatting would overwrite: at level 0 the buffer must stay untouched,
    // unlike at level 2 above. The last call shows that matching works without a work storage.
    std::strcpy(ws->scratch.MsgBuf, "kept");
    ASSERT_EQ(wildcmp("(A-F)", "C", ws.get()), 1);
    EXPECT_STREQ(ws->scratch.MsgBuf, "kept");
    EXPECT_EQ(wildcmp("(A-F)", "C", nullptr), 1);
}

TEST_F(WildTest, NullArgumentsAndLengthLimits) {
    EXPECT_EQ(wildcmp(nullptr, "a", ws.get()), 0);
    EXPECT_EQ(wildcmp("*", nullptr, ws.get()), 0);
    EXPECT_EQ(wildcmplist(nullptr, "a", 0, ws.get()), 0);
    EXPECT_EQ(wildcmplist("*", nullptr, 1, ws.get()), 0);
    EXPECT_EQ(wildcmplist("", "", 0, ws.get()), 0);  // an empty list holds no element

    // A list element holds at most 254 characters; a longer one never matches.
    std::string name254(254, 'A'), name255(255, 'A');
    EXPECT_EQ(wildcmplist(("X," + name254 + ",Y").c_str(), name254.c_str(), 0, ws.get()), 1);
    EXPECT_EQ(wildcmplist(("X," + name255 + ",Y").c_str(), name255.c_str(), 0, ws.get()), 0);
    // The overlong first element is passed over and the search goes on to "Y".
    EXPECT_EQ(wildcmplist((name255 + ",Y").c_str(), "Y", 0, ws.get()), 1);
    // Not even as the keyword.
    EXPECT_EQ(wildcmplist(("BLANK_USERID" + std::string(242, 'S') + ",").c_str(), "", 1, ws.get()), 1);
    // 12 + 243 = 255 characters, one over the limit, so the keyword prefix no longer helps; with
    // 242 the element is exactly 254 long and counts.
    EXPECT_EQ(wildcmplist(("BLANK_USERID" + std::string(243, 'S') + ",").c_str(), "", 1, ws.get()), 0);

    // wildcmp takes patterns up to 4095 characters.
    std::string pattern4095 = std::string(4094, '?') + "*", pattern4096 = std::string(4095, '?') + "*";
    // Longer than either pattern needs: 4095 '?' leave 905 characters for the star, so the second
    // result of 0 can come only from the length limit.
    std::string text(5000, 'x');
    EXPECT_EQ(wildcmp(pattern4095.c_str(), text.c_str(), ws.get()), 1);
    EXPECT_EQ(wildcmp(pattern4096.c_str(), text.c_str(), ws.get()), 0);
}

// Expected values are literal here because RefMatch would try a huge number of ways to place the
// stars before it could fail.
TEST_F(WildTest, ManyStarsStayCheap) {
    std::string as(240, 'a');
    const char *pattern = "*a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_EQ(wildcmp(pattern, as.c_str(), ws.get()), 0);
    EXPECT_EQ(wildcmp(pattern, (as + "b").c_str(), ws.get()), 1);
    EXPECT_EQ(wildcmp("*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*#", as.c_str(), ws.get()), 0);

    std::string manyStars;
    // 120 pairs and the final "*[0-9]" make 246 pattern characters, and a match needs at least 120
    // 'a' and then a digit. The last two checks stand on that edge: 120 'a' with every star empty
    // match, 119 do not.
    for (int i = 0; i < 120; ++i) manyStars += "*a";
    manyStars += "*[0-9]";
    ws->set.lTraceLevel = 3;
    EXPECT_EQ(wildcmp(manyStars.c_str(), std::string(264, 'a').c_str(), ws.get()), 0);
    EXPECT_EQ(wildcmp(manyStars.c_str(), (std::string(263, 'a') + "7").c_str(), ws.get()), 1);
    EXPECT_EQ(wildcmp(manyStars.c_str(), (std::string(120, 'a') + "7").c_str(), ws.get()), 1);
    EXPECT_EQ(wildcmp(manyStars.c_str(), (std::string(119, 'a') + "7").c_str(), ws.get()), 0);
}

TEST_F(WildTest, AgreesWithBacktrackingWalk) {
    // The fixed seed repeats the same draws on each run. Values are reduced with % because the
    // standard fixes the output of mt19937 but not that of its distributions.
    std::mt19937 rng(20261221);
    const std::string alphabet = "*?#$[]()-aAbB09.";
    const std::string stringChars = "?#$[]()-aAbBzZ059._\xe9";
    const char *bounds = "aAbBzZ059";
    auto pick = [&](const std::string &from) { return from[rng() % from.size()]; };

    auto randomPattern = [&] {
        std::string p;
        int tokens = rng() % 9;
        for (int t = 0; t < tokens; ++t) {
            if (rng() % 5 == 0) {  // a range, now and then with a wrong closer
                bool bracket = rng() % 2;
                p += bracket ? '[' : '(';
                p += bounds[rng() % 9];
                p += '-';
                p += bounds[rng() % 9];
                // The comparison is false seven times in eight, and then the closer follows the
                // opener; when it is true the choice flips, giving "[a-b)" or "(a-b]".
                p += (rng() % 8 == 0) != bracket ? ']' : ')';
            } else {
                p += pick(alphabet);
            }
        }
        return p;
    };
    auto randomString = [&](const std::string &pattern) {
        std::string s;
        if (rng() % 3 == 0) {  // a string close to the pattern, so that more of them match
            // Specials and whole ranges are copied as they stand and so match as literals; a star
            // turns into one random character or nothing.
            for (char c : pattern)
                if (c != '*' || rng() % 2) s += c == '*' ? pick(stringChars) : c;
        } else {
            int n = rng() % 10;
            for (int i = 0; i < n; ++i) s += pick(stringChars);
        }
        return s;
    };

    // A string that the pattern matches, element by element (ranges by a
    // character between their bounds), then now and then one character
    // changed.
    auto fittingString = [&](const std::string &p) {
        std::string s;
        for (size_t i = 0; i < p.size(); ++i) {
            char c = p[i];
            // The length test comes first so that the later indexes stay inside p. The conditions
            // mirror RefMatch's check of a range.
            bool range = (c == '[' || c == '(') && i + 4 < p.size() && p[i + 2] == '-' &&
                         p[i + 4] == (c == '[' ? ']' : ')') && std::isalnum(static_cast<unsigned char>(p[i + 1])) &&
                         std::isalnum(static_cast<unsigned char>(p[i + 3]));
            if (c == '*') {
                for (int n = rng() % 4; n > 0; --n) s += pick(stringChars);
            } else if (c == '?') {
                s += pick(stringChars);
            } else if (c == '#') {
                s += static_cast<char>('0' + rng() % 10);
            } else if (c == '$') {
                s += static_cast<char>('a' + rng() % 26);
            } else if (range && p[i + 1] <= p[i + 3]) {
                // Picks a code between the bounds, both included: "[A-z]" has 122 - 65 + 1 = 58
                // choices, '_' among them. Reversed ranges do not come here; they are copied as
                // literals below.
                s += static_cast<char>(p[i + 1] + rng() % (p[i + 3] - p[i + 1] + 1));
                i += 4;
            } else {
                s += c;
            }
        }
        if (rng() % 3 == 0 && !s.empty()) s[rng() % s.size()] = pick(stringChars);
        return s;
    };

    int matches = 0;
    for (int i = 0; i < 100000; ++i) {
        std::string p = randomPattern(), s = rng() % 2 ? randomString(p) : fittingString(p);
        int want = RefMatch(p.c_str(), s.c_str());
        // RefMatch gives 0 or 1, so the sum is the number of matching cases.
        matches += want;
        ASSERT_EQ(wildcmp(p.c_str(), s.c_str(), ws.get()), want) << "pattern [" << p << "] string [" << s << "]";
    }
    EXPECT_GT(matches, 10000);  // the cases exercise matches, not only failures

    // Longer patterns with few stars, so that the active set spans several
    // 64-position words and moves cross word boundaries.
    int longMatches = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string p;
        // Few stars keep the recursion of RefMatch affordable at these lengths, so the stars
        // randomPattern brings are stripped below and at most three runs are put in by hand.
        int stars = rng() % 4;
        int target = 50 + rng() % 250;
        while (static_cast<int>(p.size()) < target) {
            std::string piece = randomPattern();
            std::string kept;
            for (char c : piece)
                if (c != '*') kept += c;
            p += kept;
            if (stars > 0 && rng() % 6 == 0) {
                p += rng() % 3 ? "*" : "**";
                --stars;
            }
        }
        std::string s = fittingString(p);
        int want = RefMatch(p.c_str(), s.c_str());
        longMatches += want;
        ASSERT_EQ(wildcmp(p.c_str(), s.c_str(), ws.get()), want) << "pattern [" << p << "] string [" << s << "]";
    }
    EXPECT_GT(longMatches, 1000);

    for (int i = 0; i < 10000; ++i) {
        std::string list;
        int elements = 1 + rng() % 4;
        for (int e = 0; e < elements; ++e) {
            if (e > 0) list += rng() % 2 ? ',' : ';';
            // The random tail behind the keyword exercises the rule that only the first twelve
            // characters count.
            list += rng() % 6 == 0 ? std::string("BLANK_USERID") + randomPattern() : randomPattern();
        }
        if (rng() % 4 == 0) list += ',';
        // A third of the strings are empty, since the keyword and empty elements matter only for
        // those.
        std::string s = rng() % 3 == 0 ? std::string() : randomString(randomPattern());
        int mode = rng() % 2;
        ASSERT_EQ(wildcmplist(list.c_str(), s.c_str(), mode, ws.get()), RefList(list, s, mode))
            << "list [" << list << "] mode " << mode << " string [" << s << "]";
    }
}

// The active set is kept 64 positions to a word: ranges, star runs and the
// end of the pattern placed on every offset around the word boundaries.
TEST_F(WildTest, MovesAcrossWordBoundaries) {
    // 200 offsets carry the part after the padding across the boundaries at 64, 128 and 192. The
    // star runs grow to 90 and 70 characters, longer than one word.
    for (int k = 0; k < 200; ++k) {
        std::string pad(k, '?'), text(k, 'a');
        struct Case {
            std::string pattern, string;
        } cases[] = {
            {pad + "[0-9]x", text + "5x"},
            {"*" + pad + "[0-9]", "zz" + text + "5"},
            {"*" + pad + "(a-c)*b", text + "cxb"},
            {pad + std::string(k % 90 + 1, '*') + "b", text + "qqb"},
            {"*" + pad + std::string(k % 70 + 1, '*') + "[0-9]", text + "7"},
            {"*" + pad + "*", text},
            {"*?" + pad, text},
            {pad + "*" + pad + "#", text + text + "1"},
        };
        for (const auto &c : cases) {
            EXPECT_EQ(wildcmp(c.pattern.c_str(), c.string.c_str(), ws.get()), RefMatch(c.pattern.c_str(), c.string.c_str()))
                << c.pattern << " vs " << c.string;
            // Dropping the last character gives a near miss for many of the patterns. At k = 0
            // some strings are already empty; size() - 1 then wraps to npos and substr returns the
            // empty string again.
            std::string shorter = c.string.substr(0, c.string.size() - 1);
            EXPECT_EQ(wildcmp(c.pattern.c_str(), shorter.c_str(), ws.get()), RefMatch(c.pattern.c_str(), shorter.c_str()))
                << c.pattern << " vs " << shorter;
        }
    }
}
