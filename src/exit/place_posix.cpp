// Where a call finds its configuration on Linux: through the queue
// manager's own files, mqs.ini and then qm.ini.
#include "config/config.h"
#include "core/text.h"
#include "exit/place.h"
#include "log/log.h"

void ResetPlaceSettings(WorkStorage *) {}

int FindConfigurationPlace(WorkStorage *pWS, ExitInstanceState *pState, bool atInit, bool) {
    const int tl = pWS->set.lTraceLevel;
    // Configuration discovery through the queue manager's own files.
    if (tl > 2) LogData(3, "Looking for Tessaryn.ini processing", pWS);
    if (ProcessMQSiniFile(pWS->call.QMgrName, pWS, pState) != ReadResult::kGoOn) {
        if (atInit && tl > 2) LogData(3, "  ProcessMQSiniFile() requested connection broken.", pWS);
        return 1;
    }
    if (ProcessMQSiniFile_qm_ini(pWS->call.QMgrName, pWS, pState) != ReadResult::kGoOn) {
        if (atInit && tl > 2) LogData(3, "  ProcessMQSiniFile_qm_ini() requested connection broken.", pWS);
        return 1;
    }
    if (tl > 2) LogData(3, "Looking for Tessaryn.ini was done with success.", pWS);
    return 2;
}

void CarryPlace(WorkStorage *pWS, const ExitInstanceState *pState) {
    CopyText(pWS->found.QMgrDirectory, sizeof pWS->found.QMgrDirectory, pState->QMgrDirectory);
    CopyText(pWS->found.QMgrPrefix, sizeof pWS->found.QMgrPrefix, pState->QMgrPrefix);
    CopyText(pWS->found.QMgrDataPath, sizeof pWS->found.QMgrDataPath, pState->QMgrDataPath);
}
