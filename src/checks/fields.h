// Blank-padded fields of the channel agent's records as the filters show
// them: never read past the field, never past what the record's version
// carries.
#pragma once

#include <cstddef>

#include "core/records.h"
#include "core/text.h"

// Characters of a field without its trailing blanks (and before any NUL),
// or 0 when the record's version does not carry the field.
inline int ShownLength(bool carried, const char *field, int size) {
    if (!carried) return 0;
    return rlnts(static_cast<int>(FieldLen(field, static_cast<size_t>(size))), field);
}

// MQCD.RemoteUserIdentifier without trailing blanks (the length to show).
inline int RemoteUserShown(const MQCD *pCD) {
    return ShownLength(MQCDHas(pCD->Version, 2), pCD->RemoteUserIdentifier, 12);
}
