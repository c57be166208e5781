// Log cycling by size (not built yet: the log grows without cycling).
#include "log/log.h"

void HandleCycleFiles(WorkStorage *) {}
