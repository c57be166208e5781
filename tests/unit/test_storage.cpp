// The work storages kept from one call to the next.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "exit/storage.h"

namespace {

bool AllZero(const WorkStorage *pWS) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(pWS);
    for (size_t i = 0; i < sizeof(WorkStorage); ++i)
        if (b[i] != 0) return false;
    return true;
}

// A storage a call filled comes back zero-filled to the next call, and no
// more than kKeptStorageMax are kept however many calls ran at once.
TEST(WorkStorageTest, AKeptStorageStartsZeroFilledAndTheKeptAreBounded) {
    std::vector<WorkStorage *> taken;
    for (int i = 0; i < kKeptStorageMax + 8; ++i) {
        WorkStorage *pWS = TakeWorkStorage();
        ASSERT_NE(pWS, nullptr);
        EXPECT_TRUE(AllZero(pWS));
        std::memset(static_cast<void *>(pWS), 0xA5, sizeof(WorkStorage));
        taken.push_back(pWS);
    }
    for (WorkStorage *pWS : taken) GiveBackWorkStorage(pWS);
    EXPECT_EQ(KeptWorkStorages(), kKeptStorageMax);
    GiveBackWorkStorage(nullptr);
    EXPECT_EQ(KeptWorkStorages(), kKeptStorageMax);
    for (int i = 0; i < kKeptStorageMax; ++i) {
        WorkStorage *pWS = TakeWorkStorage();
        EXPECT_TRUE(AllZero(pWS)) << "storage " << i;
        taken[static_cast<size_t>(i)] = pWS;
    }
    EXPECT_EQ(KeptWorkStorages(), 0);
    for (int i = 0; i < kKeptStorageMax; ++i) GiveBackWorkStorage(taken[static_cast<size_t>(i)]);
}

}  // namespace
