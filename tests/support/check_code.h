// The filters' results as the tables of the unit tests write them: 2 for
// a pass, 1 for a refusal, 0 when there was nothing to check.
#pragma once

#include "checks/checks.h"

inline int Code(CheckResult r) {
    switch (r) {
        case CheckResult::kPass: return 2;
        case CheckResult::kRefuse: return 1;
        case CheckResult::kNotChecked: break;
    }
    return 0;
}
