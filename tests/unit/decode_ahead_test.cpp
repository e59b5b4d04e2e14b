// Which entries the extractors hand to decoding workers: small ones are
// decoded at their turns on the calling thread, where that is cheaper than a
// worker's hand-over; the others are made into tasks.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "extract/DecodeAhead.h"

namespace {

EntryOverlap::EntryPlace Place(uint64_t compressed, uint64_t uncompressed) {
    EntryOverlap::EntryPlace place;
    place.compressedSize = compressed;
    place.uncompressedSize = uncompressed;
    place.method = 8;
    place.localRead = true;
    return place;
}

int asked = 0;
std::unique_ptr<DecodeAhead::EntryTask> CountingMake(const EntryOverlap::EntryPlace &) {
    ++asked;
    return nullptr;
}

TEST(DecodeAhead, SmallEntriesAreLeftToTheirTurns) {
    const struct {
        uint64_t compressed, uncompressed;
        bool worth;
    } cases[] = {
        {0, 0, false},
        {1500, 5000, false},
        {20000, DecodeAhead::kSmallEntry - 20001, false},
        {20000, DecodeAhead::kSmallEntry - 20000, true},
        {DecodeAhead::kSmallEntry, DecodeAhead::kSmallEntry, true},
        {4000, 900000, true},  // highly compressible: much to inflate
        {300000, 300000, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecodeAhead::WorthAWorker(Place(c.compressed, c.uncompressed)), c.worth)
            << c.compressed << " / " << c.uncompressed;
}

TEST(DecodeAhead, OnlyEntriesWorthAWorkerAreMadeIntoTasks) {
    std::vector<EntryOverlap::EntryPlace> small(50, Place(2000, 6000));
    asked = 0;
    {
        DecodeAhead::Entries entries(L"Z:\\no such archive.zip", small, 8, 64u << 20, CountingMake);
        DecodeAhead::EntrySeen seen = {0, 2000, 6000, 0, 8};
        EXPECT_EQ(entries.take(0, seen), nullptr);
        entries.done(0);
    }
    EXPECT_EQ(asked, 0);

    std::vector<EntryOverlap::EntryPlace> mixed = small;
    mixed[10] = Place(200000, 400000);
    mixed[30] = Place(9000, 700000);
    asked = 0;
    { DecodeAhead::Entries entries(L"Z:\\no such archive.zip", mixed, 8, 64u << 20, CountingMake); }
    EXPECT_EQ(asked, 2);

    // One thread: no workers, nothing made.
    asked = 0;
    { DecodeAhead::Entries entries(L"Z:\\no such archive.zip", mixed, 1, 64u << 20, CountingMake); }
    EXPECT_EQ(asked, 0);
}

}  // namespace
