// Configuration: finding the files (discovery.cpp) and interpreting the
// parameter language into the work storage (params.cpp).
#pragma once

#include <cstddef>

#include "core/records.h"

// The settings before any configuration is read.
void ResetSettings(WorkStorage *pWS);

// Discovery. Each returns 2 to go on; anything else refuses.
int ProcessMQSiniFile(const char *QMgrName, WorkStorage *pWS, ExitInstanceState *pState);
int ProcessMQSiniFile_qm_ini(const char *QMgrName, WorkStorage *pWS, ExitInstanceState *pState);
// The parameter file: 0, or 8 when it holds errors or cannot be read.
int ProcessConfigFile(const char *QMgrName, WorkStorage *pWS);
// A named parameter file (SCYDATA or Patterns= "FN="): 1 on errors.
int ProcessFile(const char *text, WorkStorage *pWS);
// The SCYDATA user list: 1 on errors.
int CopyUsers(const char *text, WorkStorage *pWS);
#if defined(_WIN32)
// The directory of the loaded module into IniFilePath (config/moduledir_win32.cpp);
// 0 when found.
int GetModuleDirectory(WorkStorage *pWS);
#endif

// Every parameter file starts in effect, outside any QMGR= or CHANNEL=
// section of another file.
void BeginParameterFile(WorkStorage *pWS);

// One line of the parameter language: 2 to go on, 1 to refuse.
int ProcessData(char *line, WorkStorage *pWS);
// The same interpretation by its plain route, every keyword looked for on
// its own and every user list upper-cased whole: the reference the
// one-pass route of ProcessData is held to.
int ProcessDataPlain(char *line, WorkStorage *pWS);

// The keywords of the parameter language on this platform, in the order
// ProcessData tests them, with whether each must begin its line; null past
// the last. For the check tool's hints on lines the exit reads otherwise
// than they look.
const char *ParamKeyword(size_t index, bool *beginsLine);
