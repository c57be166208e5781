// The parameter language (placeholder: every line is taken).
#include <cctype>

#include "exit/tessaryn.h"

int ProcessData(char *, WorkStorage *) { return 2; }

// Strip: removes trailing white space in place and returns a pointer to
// the first character that is not white space; null gives null.
char *Strip(char *text) {
    if (text == nullptr) return nullptr;
    size_t n = 0;
    while (text[n]) ++n;
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

// i_strupr: upper-cases text in place; returns it.
char *i_strupr(char *text) {
    if (text == nullptr) return nullptr;
    for (char *p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}
