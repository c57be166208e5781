// The work storage of one call, taken from a few kept from earlier calls.
#pragma once

#include "core/records.h"

// How many work storages the module keeps between calls, at most: enough
// for the threads of an agent that decide at once after a network break,
// few enough that an idle agent holds little (each is some 70 KB).
constexpr int kKeptStorageMax = 32;

// TakeWorkStorage: a zero-filled work storage for one call, one kept from
// an earlier call when there is one; null when memory is short. A freed
// block of this size would go back to the allocator on every call, which
// then hands the memory back to the system and makes every processor of
// the agent drop its address translations: many threads deciding at once
// spent a quarter of their time there.
WorkStorage *TakeWorkStorage();

// GiveBackWorkStorage: the call is over; pWS is kept for a later call, or
// freed when kKeptStorageMax are kept already. Null is ignored.
void GiveBackWorkStorage(WorkStorage *pWS);

// How many work storages are kept now (for the tests).
int KeptWorkStorages();
