// Configuration: finding the files (discovery.cpp) and interpreting the
// parameter language into the work storage (params.cpp).
#pragma once

#include <cstddef>

#include "core/records.h"

// What a reader of the configuration tells its caller. A reader that
// refuses has written, or left in the verdict, the lines that say why.
enum class ReadResult : int {
    kGoOn,     // read (the parameter file also when absent), or the line taken
    kRefused,  // could not be read, did not fit, or held a line refused
};

// The settings before any configuration is read.
void ResetSettings(WorkStorage *pWS);

// Discovery: where the queue manager keeps its files (mqs.ini) and its
// exits directory (qm.ini).
ReadResult ProcessMQSiniFile(const char *QMgrName, WorkStorage *pWS, ExitInstanceState *pState);
ReadResult ProcessMQSiniFile_qm_ini(const char *QMgrName, WorkStorage *pWS, ExitInstanceState *pState);

// ParameterRead: what differs between the readings of a parameter file
// in one call.
struct ParameterRead {
    // Null for the parameter file of the exits directory (found.IniFilePath),
    // which may be absent; else the SCYDATA or Patterns= text after "FN=",
    // whose file must exist and replaces the pattern and user lists.
    const char *named;
    // The lines an instance writes only at its first reading of a file (an
    // unknown tag, the sections that matched, where the file was looked
    // for) are written.
    bool firstReading;
    // What a refused reading says last: this text, then " - Connection
    // refused for Channel [<channel>]"; null for no such line.
    const char *refusal;
};

// ReadParameterFile: the one reader of parameter files: every line of the
// file through ProcessData, in effect from its start (BeginParameterFile).
// Its refusal lines about the file as a whole (its name, its opening, the
// refusal text of what) go through LogRefusal, so a caller holding the
// verdict answers them; a refused line, or a read that fails on the way,
// is written where it falls among the lines of the reading.
ReadResult ReadParameterFile(const ParameterRead &what, WorkStorage *pWS);

// The SCYDATA user list, given the text from "userids=" on; its refusal
// goes through LogRefusal.
ReadResult CopyUsers(const char *text, WorkStorage *pWS);
#if defined(_WIN32)
// The directory of the loaded module into IniFilePath
// (config/moduledir_win32.cpp); kRefused when it cannot be found.
ReadResult GetModuleDirectory(WorkStorage *pWS);
#endif

// Every parameter file starts in effect, outside any QMGR= or CHANNEL=
// section of another file.
void BeginParameterFile(WorkStorage *pWS);

// One line of the parameter language: kGoOn when a tag took it (in effect
// or not), kRefused after its refusal line. The lines of an instance's
// first reading are written when pWS->read.bFirstReading is set.
ReadResult ProcessData(char *line, WorkStorage *pWS);
// The same interpretation by its plain route, every keyword looked for on
// its own and every user list upper-cased whole: the reference the
// one-pass route of ProcessData is held to.
ReadResult ProcessDataPlain(char *line, WorkStorage *pWS);

// The keywords of the parameter language on this platform, in the order
// ProcessData tests them, with whether each must begin its line; null past
// the last. For the check tool's hints on lines the exit reads otherwise
// than they look.
const char *ParamKeyword(size_t index, bool *beginsLine);
