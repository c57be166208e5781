// Log cycling by size (not built yet: the log grows without cycling).
#include "exit/tessaryn.h"

void HandleCycleFiles(WorkStorage *) {}
