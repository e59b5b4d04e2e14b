// Archives whose entries overlap, in both formats: central headers that share
// one local header and its data (each header a full copy of the data on
// extraction), an entry whose data holds the next entry, and one whose data
// runs into the central directory. Each fails at once with one record, before
// any entry is reported or written; the same archives laid out soundly
// extract.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../robust/Sandbox.h"
#include "../robust/ZipBytes.h"
#include "TestSupport.h"

namespace {

void Patch32(std::string &zip, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

size_t CentralOffset(const std::string &zip) { return robust::Get32(zip, zip.size() - 22 + 16); }

// Offset of the central header of entry `index`, all names `nameLength` long.
size_t CentralHeader(const std::string &zip, size_t index, size_t nameLength) {
    return CentralOffset(zip) + index * (46 + nameLength);
}

class Overlap : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::Dll().loaded());
        test::Dll().setLogger(test::RecordingCallback, nullptr);
    }
    int mode() const { return GetParam(); }
    robust::ZipEntry FileFor(const std::string &name, const std::string &content) const {
        return mode() == DADEZ_MODE_KX ? robust::KxFileEntry(name, content) : robust::StoredEntry(name, content);
    }

    // Ten entries of 4 KiB with names of one length.
    std::string TenEntries() const {
        std::vector<robust::ZipEntry> entries;
        for (int i = 0; i < 10; ++i) entries.push_back(FileFor("bomb" + std::to_string(i), test::TextBytes(4096, i + 1)));
        return robust::ZipArchive(entries);
    }

    // Extracts `zip` into a fresh folder: the result, the level-50 records, the
    // progress reports and what the destination holds afterwards.
    void Run(const std::string &zip, int &result, std::vector<test::LogRecord> &failures, size_t &reports,
             size_t &items) {
        test::TempDir dir;
        std::wstring archive = dir / L"overlap.zip", destination = dir / L"dest";
        ASSERT_TRUE(test::WriteFileBytes(archive, zip));
        test::Records().clear();
        test::ProgressScript script;
        result = test::Dll().decompress(archive.c_str(), destination.c_str(), mode(), test::RecordingProgress,
                                        &script);
        failures.clear();
        for (const test::LogRecord &record : test::Records())
            if (record.level == DADEZ_LOG_FAILURE) failures.push_back(record);
        reports = script.reports.size();
        items = robust::TreeOf(destination).size();
    }

    void ExpectRefused(const std::string &zip) {
        int result = 0;
        std::vector<test::LogRecord> failures;
        size_t reports = 0, items = 0;
        Run(zip, result, failures, reports, items);
        EXPECT_EQ(result, 1);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_WEQ(failures[0].tag, mode() == DADEZ_MODE_KX ? L"KXUnzipHandler" : L"UnzipHandler");
        EXPECT_NE(failures[0].text.find(L"Refused archive"), std::wstring::npos) << test::Narrow(failures[0].text);
        EXPECT_NE(failures[0].text.find(L"entries overlap one another or the central directory"),
                  std::wstring::npos);
        EXPECT_EQ(reports, 0u) << "no entry is reported";
        EXPECT_EQ(items, 0u) << "nothing is extracted";
    }
};

TEST_P(Overlap, SoundArchiveExtractsAsAControl) {
    int result = 1;
    std::vector<test::LogRecord> failures;
    size_t reports = 0, items = 0;
    Run(TenEntries(), result, failures, reports, items);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(items, 10u);
}

TEST_P(Overlap, CentralHeadersSharingOneLocalHeaderAreRefused) {
    std::string zip = TenEntries();
    for (size_t i = 0; i < 10; ++i) Patch32(zip, CentralHeader(zip, i, 5) + 42, 0);
    ExpectRefused(zip);
}

TEST_P(Overlap, TwoHeadersOfTenSharingAreRefused) {
    std::string zip = TenEntries();
    uint32_t seventh = robust::Get32(zip, CentralHeader(zip, 7, 5) + 42);
    Patch32(zip, CentralHeader(zip, 8, 5) + 42, seventh);
    ExpectRefused(zip);
}

TEST_P(Overlap, DataHoldingTheNextEntryIsRefused) {
    std::string zip = TenEntries();
    size_t first = CentralHeader(zip, 0, 5);
    uint32_t size = robust::Get32(zip, first + 20);
    Patch32(zip, first + 20, size + 30);  // entry 0's data reaches into entry 1's local header
    ExpectRefused(zip);
}

TEST_P(Overlap, DataRunningIntoTheCentralDirectoryIsRefused) {
    std::string zip = TenEntries();
    size_t last = CentralHeader(zip, 9, 5);
    Patch32(zip, last + 20, robust::Get32(zip, last + 20) + 1);
    ExpectRefused(zip);
}

INSTANTIATE_TEST_SUITE_P(BothExtractors, Overlap, test::BothModes(), test::ModeName);

}  // namespace
