// Configuration file discovery (placeholder until the configuration work
// lands: nothing is found to read).
#include "exit/tessaryn.h"

int ProcessMQSiniFile(const char *, WorkStorage *, ExitInstanceState *) { return 2; }
int ProcessMQSiniFile_qm_ini(const char *, WorkStorage *, ExitInstanceState *) { return 2; }
int ProcessConfigFile(const char *, WorkStorage *) { return 0; }
int ProcessFile(const char *, WorkStorage *) { return 2; }
int CopyUsers(const char *, WorkStorage *) { return 2; }
