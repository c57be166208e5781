// Reuse of a parameter file's interpretation by later calls that bring
// exactly the same (config/reuse.cpp).
#pragma once

#include <cstddef>

#include "config/config.h"
#include "core/records.h"

// The largest parameter file whose interpretation is kept.
constexpr size_t kReuseMaxBytes = 1 << 20;
// The smallest: below it, comparing a call with a kept interpretation
// (the file and some 40 KB of settings) costs more than interpreting
// the file afresh.
constexpr size_t kReuseMinBytes = 2048;

// ReuseInterpretation: when an interpretation was kept from exactly these
// bytes, the same settings and reader state, the same inputs of the call
// (exit reason, record version, queue manager and channel names) and the
// same character classes, applies it to pWS's settings and reader state
// and returns true with *rc the file's result; false otherwise, pWS
// untouched. No other group of pWS is read or written.
bool ReuseInterpretation(const char *bytes, size_t size, WorkStorage *pWS, ReadResult *rc);

// KeepInterpretation: offers what interpreting bytes did (before: the work
// storage before the first line; after: after the last) for reuse. Kept
// only when nothing but the settings and the reader state changed; the
// caller offers only interpretations that wrote no line.
void KeepInterpretation(const char *bytes, size_t size, const WorkStorage &before, const WorkStorage &after,
                        ReadResult rc);

// How many calls of this process took a kept interpretation.
unsigned long long ReusedInterpretations();

// DropKeptInterpretations: forgets every kept interpretation (in use ones
// are freed by their last user).
void DropKeptInterpretations();
