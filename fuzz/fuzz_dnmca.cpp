// getDNMCAUser with an arbitrary key text, DN text and output size.
// Input: a byte for the output size (1 to 64), then the key text, a
// '\n', and the DN text. The output buffer is exactly that size.
#include <cstdint>
#include <cstring>

#include "checks/checks.h"
#include "rule_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    RuleInput in(data, size);
    ExitInstanceState state;
    std::unique_ptr<WorkStorage> ws = DecisionStorage(in.flags & 3, &state);
    const int outSize = 1 + (in.flags >> 2) % 64;
    std::unique_ptr<char[]> out(new char[outSize]);
    std::memset(out.get(), 'x', static_cast<size_t>(outSize));
    const std::string spec = in.Text(0), dn = in.Text(1);
    const CheckResult rc = getDNMCAUser(spec.c_str(), dn.c_str(), out.get(), outSize, ws.get());
    if (rc != CheckResult::kPass && rc != CheckResult::kRefuse) __builtin_trap();
    if (rc == CheckResult::kPass) {
        const size_t n = FieldLen(out.get(), static_cast<size_t>(outSize));
        if (n == 0 || n >= static_cast<size_t>(outSize)) __builtin_trap();
        if (std::memchr(out.get(), ' ', n) != nullptr) __builtin_trap();
    }
    return 0;
}
