// The verdict as a small JSON object. Field names are those of the audit
// records ("outcome", "filter", "rule", "mca_user", "active", "limit");
// every string is valid JSON whatever bytes it holds: control characters
// escaped, each byte that is not valid UTF-8 written as U+FFFD with the
// exact bytes in a sibling "<name>_hex".
#include "exit/lastverdict.h"

#include <cstdio>
#include <cstring>

#include "exit/state.h"

namespace {

// A text put together in a caller's buffer: what does not fit is counted
// but not written, so the length needed is known either way.
struct Out {
    char *buf;
    size_t size;
    size_t len;

    void Raw(const char *text, size_t n) {
        for (size_t i = 0; i < n; ++i, ++len)
            if (len + 1 < size) buf[len] = text[i];
    }
    void Raw(const char *text) { Raw(text, std::strlen(text)); }
    void Number(long v) {
        char n[24];
        std::snprintf(n, sizeof n, "%ld", v);
        Raw(n);
    }
};

// The length of the valid UTF-8 sequence at p (n bytes left), 0 when p
// does not begin one (overlong forms and surrogates included).
size_t Utf8At(const unsigned char *p, size_t n) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t len;
    unsigned min;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) { len = 2; min = 0x80; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; min = 0x800; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; min = 0x10000; cp = c & 0x07; }
    else return 0;
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// One string's text, quotes included; true when every byte was valid UTF-8.
bool String(Out &o, const char *text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const size_t n = std::strlen(text);
    bool valid = true;
    o.Raw("\"");
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            const char esc[3] = {'\\', static_cast<char>(c), '\0'};
            o.Raw(esc);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            o.Raw(esc);
            ++i;
        } else {
            const size_t len = Utf8At(p + i, n - i);
            if (len == 0) {
                o.Raw("\\ufffd");
                valid = false;
                ++i;
            } else {
                o.Raw(text + i, len);
                i += len;
            }
        }
    }
    o.Raw("\"");
    return valid;
}

// ,"name":"text" (without the comma for the first member of an object)
// and, for text that is not UTF-8, ,"name_hex":"...".
void Field(Out &o, const char *name, const char *text, bool first = false) {
    o.Raw(first ? "\"" : ",\"");
    o.Raw(name);
    o.Raw("\":");
    if (String(o, text)) return;
    o.Raw(",\"");
    o.Raw(name);
    o.Raw("_hex\":\"");
    static const char kHex[] = "0123456789abcdef";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
        const char two[3] = {kHex[*p >> 4], kHex[*p & 15], '\0'};
        o.Raw(two);
    }
    o.Raw("\"");
}

// A rule: {"filter":..,"file":..,"line":..,"text":..}.
void Rule(Out &o, const DecidingRule &r) {
    o.Raw("{");
    Field(o, "filter", r.filter != nullptr ? r.filter : "", true);
    Field(o, "file", r.file);
    o.Raw(",\"line\":");
    o.Number(r.line);
    Field(o, "text", r.text);
    o.Raw("}");
}

}  // namespace

size_t VerdictText(const Verdict &v, char *buf, size_t size) {
    Out o{buf, size, 0};
    o.Raw("{\"version\":");
    o.Number(kVerdictTextVersion);
    Field(o, "outcome", VerdictOutcomeName(v.outcome));
    if (v.filter != nullptr) Field(o, "filter", v.filter);
    if (const DecidingRule *r = MainRule(&v)) {
        o.Raw(",\"rule\":");
        Rule(o, *r);
    }
    const int rules = v.ruleCount < 0 ? 0 : v.ruleCount > kVerdictRules ? kVerdictRules : v.ruleCount;
    o.Raw(",\"rules\":[");
    for (int i = 0; i < rules; ++i) {
        if (i > 0) o.Raw(",");
        Rule(o, v.rules[i]);
    }
    o.Raw("]");
    if (v.bMcaUser) {
        o.Raw(",\"mca_user\":{");
        Field(o, "short", v.mcaShort, true);
        Field(o, "long", v.mcaLong);
        if (v.mcaRule >= 0 && v.mcaRule < rules) {
            o.Raw(",\"rule\":");
            Rule(o, v.rules[v.mcaRule]);
        }
        o.Raw("}");
    }
    if (v.bLimited) {
        if (v.active >= 0) {
            o.Raw(",\"active\":");
            o.Number(v.active);
        }
        o.Raw(",\"limit\":");
        o.Number(v.limit);
    }
    const int lines = v.lineCount < 0 ? 0 : v.lineCount > kVerdictLines ? kVerdictLines : v.lineCount;
    o.Raw(",\"lines\":[");
    for (int i = 0; i < lines; ++i) {
        if (i > 0) o.Raw(",");
        String(o, v.lines[i]);
    }
    o.Raw("]}");
    if (size > 0) buf[o.len < size ? o.len : 0] = '\0';
    return o.len;
}

bool LastVerdictOf(const MQBYTE *exitUserArea, Verdict *out) { return CopyLastVerdict(exitUserArea, out); }
