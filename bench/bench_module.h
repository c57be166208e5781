// What the benchmarks that play calls through the built module share: the
// module, loaded as an agent loads it, and the queue manager's files in the
// sandbox.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "agent.h"
#include "sandbox.h"

// LoadBuiltModule: the module this build made; null after marking state as
// failed when it cannot be loaded.
inline std::unique_ptr<tsrn_sim::Module> LoadBuiltModule(benchmark::State &state) {
    std::string error;
    std::unique_ptr<tsrn_sim::Module> module = tsrn_sim::Module::Load(TSRN_MODULE_PATH, &error);
    if (!module) state.SkipWithError(error.c_str());
    return module;
}

// WriteQueueManagerFiles: QM1 in mqs.ini, its exits directory in qm.ini,
// and parameterFile as the Tessaryn.ini there.
inline void WriteQueueManagerFiles(const std::string &parameterFile) {
    sandbox::WriteFile("/var/mqm/mqs.ini", "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n");
    sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n");
    sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", parameterFile);
}
