// The simulator's own reader of a queue manager's channel table (Linux):
// its own notion of the layout, so that a fault of the exit's table code
// is never shared by what tests it. Read-only, except where a test writes a
// field on purpose.
#pragma once

#include <string>
#include <vector>

namespace tsrn_sim {

struct TableEntryView {
    std::string name;
    int limit = 0, active = 0, peak = 0;
};

struct TableView {
    int marker = 0, entryCount = 0, capacity = 0, tmpTime = 0;
    std::string masterTime;
    std::vector<TableEntryView> entries;  // at most the first 1635, as far as EntryCount says
};

// The key files of a queue manager under /tmp (the exit's default).
std::string LockSetKeyFile(const std::string &qmgr);
std::string TableKeyFile(const std::string &qmgr);

// Reads the table whose key file is keyFile; false with a reason when there
// is no such table (or it cannot be read).
bool ReadTable(const std::string &keyFile, TableView *out, std::string *error);
// The Active of one channel, or -1 when the table or the entry is missing.
int ChannelActive(const std::string &keyFile, const std::string &channel);

// The table's raw 65536 bytes for a test to write into, or null.
void *AttachTableForWriting(const std::string &keyFile);
void DetachTable(void *table);
// Byte offsets of the fields a test writes.
enum TableOffset { kOffMarker = 0, kOffEntryCount = 4, kOffCapacity = 8, kOffMasterTime = 12, kOffTmpTime = 60, kOffEntries = 64 };
constexpr int kEntrySize = 40;

// Removes a queue manager's table, lock set and key files under /tmp.
void RemoveTableAndLocks(const std::string &qmgr);

// Takes or gives back the channel lock (semaphore 1 of the lock set) the
// way the exit does; false when the set does not exist.
bool TakeChannelLock(const std::string &qmgr);
void GiveChannelLock(const std::string &qmgr);

}  // namespace tsrn_sim
