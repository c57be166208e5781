// The last verdict of a channel instance as text, for a program that loads
// the module (the simulator, a replay of recorded traffic).
#pragma once

#include <cstddef>

#include "core/records.h"

// The version of the verdict text TessarynLastVerdict writes.
enum { kVerdictTextVersion = 1 };

// VerdictText: v as one JSON object into buf (size bytes, terminated when
// size is above 0, cut never: when the text does not fit, buf holds "").
// Returns the text's length without its terminator, whether it fit or not.
size_t VerdictText(const Verdict &v, char *buf, size_t size);

// LastVerdictOf: the last verdict of the live instance whose anchor
// exitUserArea holds, into *out; false when the area anchors no live
// instance.
bool LastVerdictOf(const MQBYTE *exitUserArea, Verdict *out);
