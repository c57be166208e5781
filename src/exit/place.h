// Where a call finds its configuration, which each system answers in its
// own way (exit/place_posix.cpp, exit/place_win32.cpp): on Linux through the
// queue manager's mqs.ini and qm.ini, on Windows beside the module.
#pragma once

#include "core/records.h"
#include "exit/state.h"

// ResetPlaceSettings: this system's part of the defaults InitEmerg gives
// (Windows: no handle held, the log beside the module as far as known).
void ResetPlaceSettings(WorkStorage *pWS);

// FindConfigurationPlace: finds where the call's parameter file and log
// are, with the lines of what it found. Returns 2 to go on, 1 to refuse
// (at MQXR_TERM, where atTerm, without a refusal line).
int FindConfigurationPlace(WorkStorage *pWS, ExitInstanceState *pState, bool atInit, bool atTerm);

// CarryPlace: what the instance found at MQXR_INIT of where its queue
// manager's files are, for a later call (Linux: the queue manager's
// directories; Windows: nothing, the module's directory is found anew).
void CarryPlace(WorkStorage *pWS, const ExitInstanceState *pState);
