// The pattern language (placeholder: exact comparison).
#include <cstring>

#include "exit/tessaryn.h"

int wildcmp(const char *pattern, const char *string, WorkStorage *) { return std::strcmp(pattern, string) == 0; }
int wildcmplist(const char *, const char *, int, WorkStorage *) { return 0; }
