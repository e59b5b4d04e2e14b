// The decisions behind the extractors' destination guard and overlap check,
// over plain values: inside or outside on final paths, what to do with what
// already exists on an entry's path, and which archive layouts overlap.
#include <cstring>
#include <set>
#include <string>

#include "../robust/ZipBytes.h"
#include "TestSupport.h"
#include "destination/DestinationRules.h"
#include "extract/EntryExtraction.h"
#include "extract/EntryOverlap.h"

namespace {

using namespace DestinationRules;

// The flag rootItself decides one case, a path equal to the root. Any other path must go on with a
// separator and a name after it: "C:\\dest\\" has no name and fails. A root such as "C:\\" brings
// its own separator, and an empty root holds nothing.
TEST(DestinationRules, FinalPathsLieWithinTheDestinationOnlyBelowIt) {
    struct { const wchar_t *root, *path; bool rootItself, within; } cases[] = {
        {L"C:\\dest", L"C:\\dest\\a", false, true},
        {L"C:\\dest", L"c:\\DEST\\a\\b.txt", false, true},
        {L"C:\\dest", L"C:\\dest", false, false},
        {L"C:\\dest", L"C:\\dest", true, true},
        {L"C:\\dest", L"C:\\destination\\a", true, false},  // a longer name is no child
        {L"C:\\dest", L"C:\\des", true, false},
        {L"C:\\dest", L"D:\\dest\\a", true, false},
        {L"C:\\dest", L"C:\\outside\\a", true, false},
        {L"C:\\dest", L"C:\\dest\\", false, false},
        {L"C:\\", L"C:\\a", false, true},
        {L"C:\\", L"D:\\a", false, false},
        {L"\\\\server\\share\\d", L"\\\\server\\share\\d\\x", false, true},
        {L"", L"C:\\a", true, false},
        {L"Z:\\\u00C4", L"Z:\\\u00E4\\x", true, false},  // only ASCII letters are folded: the safe side
    };
    for (const auto &c : cases)
        EXPECT_EQ(LiesWithin(c.root, c.path, c.rootItself), c.within)
            << test::Narrow(c.root) << " / " << test::Narrow(c.path);
}

TEST(DestinationRules, LongPathPrefixesAreDropped) {
    EXPECT_WEQ(WithoutLongPrefix(L"\\\\?\\C:\\x"), L"C:\\x");
    // Here the prefix is not just cut off: "UNC\\" has to turn back into the two leading
    // backslashes of a share's path.
    EXPECT_WEQ(WithoutLongPrefix(L"\\\\?\\UNC\\server\\share\\x"), L"\\\\server\\share\\x");
    EXPECT_WEQ(WithoutLongPrefix(L"C:\\x"), L"C:\\x");
}

TEST(DestinationRules, OutputPathsSplitIntoComponentsBelowTheDestination) {
    std::vector<std::wstring> parts;
    // The empty component between the doubled backslashes and the "." are both dropped, which
    // leaves a, b and c.txt.
    ASSERT_TRUE(ComponentsBelow(L"C:\\dest", L"C:\\dest\\a\\\\.\\b\\c.txt", parts));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_WEQ(parts[0], L"a");
    EXPECT_WEQ(parts[2], L"c.txt");
    // The key joins the first two components in upper case, so spellings that differ only in case
    // give one key.
    EXPECT_WEQ(FolderKey(parts, 2), L"A\\B");
    // A count beyond the last component takes them all.
    EXPECT_WEQ(FolderKey(parts, 9), L"A\\B\\C.TXT");
    EXPECT_FALSE(ComponentsBelow(L"C:\\dest", L"C:\\destx\\a", parts));
    // The destination itself has no component below it and is reported as a failure, not as an
    // empty list.
    EXPECT_FALSE(ComponentsBelow(L"C:\\dest", L"C:\\dest", parts));
    ASSERT_TRUE(ComponentsBelow(L"C:\\", L"C:\\a\\b", parts));
    EXPECT_EQ(parts.size(), 2u);
}

TEST(DestinationRules, ExistingFoldersAndFilesAreJudgedByWhatTheyLeadTo) {
    // The items are built by copying one and changing a field or two, so a change to an earlier
    // one, such as plain, carries into those copied from it.
    ExistingItem plain;
    plain.resolved = plain.within = true;
    ExistingItem linkInside = plain;
    linkInside.reparsePoint = true;
    linkInside.directory = true;
    ExistingItem linkOutside = linkInside;
    linkOutside.within = false;
    ExistingItem dangling;
    // A link whose target could not be resolved: resolved and within keep their defaults.
    dangling.reparsePoint = true;
    ExistingItem unreadable;  // no link, but nothing could be learnt
    ExistingItem hardLinked = plain;
    hardLinked.linkCount = 2;
    ExistingItem hardLinkedReadOnly = hardLinked;
    hardLinkedReadOnly.readOnly = true;
    ExistingItem readOnly = plain;
    readOnly.readOnly = true;
    ExistingItem fileLinkOutside = plain;  // a link that shows as an ordinary file
    fileLinkOutside.within = false;
    ExistingItem linkToFileAsFolder = linkInside;
    linkToFileAsFolder.directory = false;

    // A default item is no link and has nothing resolved, and still counts as a plain folder.
    EXPECT_EQ(JudgeExistingFolder(ExistingItem()), FolderStep::Plain);
    EXPECT_EQ(JudgeExistingFolder(linkInside), FolderStep::LinkInside);
    EXPECT_EQ(JudgeExistingFolder(linkOutside), FolderStep::LeadsOutside);
    // Where a link leads is unknown when it does not resolve, so it is judged like one that leads
    // outside.
    EXPECT_EQ(JudgeExistingFolder(dangling), FolderStep::LeadsOutside);
    // The target lies inside but is no folder, so no path can go on through it.
    EXPECT_EQ(JudgeExistingFolder(linkToFileAsFolder), FolderStep::LeadsOutside);

    EXPECT_EQ(JudgeExistingFile(plain), FileStep::Overwrite);
    EXPECT_EQ(JudgeExistingFile(readOnly), FileStep::Overwrite);  // fails, or not, as the system decides
    // Writing into a file with a second hard link would change what the other name shows as well,
    // perhaps outside the destination. A new file in its place leaves the other name's content
    // alone.
    EXPECT_EQ(JudgeExistingFile(hardLinked), FileStep::Replace);
    EXPECT_EQ(JudgeExistingFile(hardLinkedReadOnly), FileStep::Refuse);
    // With the link count unknown, the file is treated like a hard-linked one.
    EXPECT_EQ(JudgeExistingFile(unreadable), FileStep::Replace);
    EXPECT_EQ(JudgeExistingFile(dangling), FileStep::LeadsOutside);
    EXPECT_EQ(JudgeExistingFile(linkOutside), FileStep::LeadsOutside);
    // No reparse point is marked here; the final path alone gives the link away.
    EXPECT_EQ(JudgeExistingFile(fileLinkOutside), FileStep::LeadsOutside);
}

// Windows denies CREATE_ALWAYS on a hidden or system file unless the call names those attributes
// too. The rule compares just these two bits: an existing hidden and system file written as hidden
// only would lose the system bit, so it is refused.
TEST(DestinationRules, OnlyAHiddenOrSystemFileThatWouldLoseThoseAttributesIsNotOverwritten) {
    const struct {
        DWORD existing, attributes;
        bool refused;
    } cases[] = {
        {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_NORMAL, false},
        {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_NORMAL, false},  // the open refuses it
        {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_NORMAL, true},
        {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN, false},
        {FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE, true},
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN, true},
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DestinationRules::OverwriteDropsKeptAttributes(c.existing, c.attributes), c.refused)
            << c.existing << " by " << c.attributes;
}

TEST(DescribeOutputCheck, EveryRefusalHasATextOfItsOwn) {
    const OutputCheck refusals[] = {OutputCheck::DotDotComponent, OutputCheck::ComponentTooLong,
                                    OutputCheck::PathTooLong,     OutputCheck::Outside,
                                    OutputCheck::EmptyName,       OutputCheck::DriveOrColon,
                                    OutputCheck::DeviceName,      OutputCheck::DotsAndBlanks,
                                    OutputCheck::LinkOutside,     OutputCheck::ComponentNotHeld,
                                    OutputCheck::PathNotHeld};
    // insert gives false in second for a text already present, which shows two refusals sharing
    // one. The list above is kept by hand, so a new OutputCheck value is tested only once it is
    // added there.
    std::set<std::wstring> texts;
    for (OutputCheck check : refusals) {
        std::wstring text = DescribeOutputCheck(check);
        EXPECT_FALSE(text.empty());
        EXPECT_TRUE(texts.insert(text).second) << test::Narrow(text);
    }
    EXPECT_NE(std::wstring(DescribeOutputCheck(OutputCheck::LinkOutside)).find(L"link"), std::wstring::npos);
}

TEST(EntryOverlap, SpansThatShareAByteOverlap) {
    using EntryOverlap::Span;
    EXPECT_FALSE(EntryOverlap::AnyOverlap({}));
    // A span's end is the first byte behind it, so {0, 10} and {10, 20} touch without sharing a
    // byte, while {9, 20} below shares byte 9.
    EXPECT_FALSE(EntryOverlap::AnyOverlap({{0, 10}, {10, 20}, {30, 40}}));
    EXPECT_FALSE(EntryOverlap::AnyOverlap({{30, 40}, {0, 10}, {10, 20}}));  // any order
    EXPECT_TRUE(EntryOverlap::AnyOverlap({{0, 10}, {9, 20}}));
    EXPECT_TRUE(EntryOverlap::AnyOverlap({{0, 10}, {0, 10}}));
    EXPECT_TRUE(EntryOverlap::AnyOverlap({{0, 100}, {20, 30}, {50, 60}}));  // one holds the others
    EXPECT_TRUE(EntryOverlap::AnyOverlap({{50, 60}, {0, 100}}));
}

// The reader CheckArchive calls for the archive's bytes; context is the std::string that holds
// them. It copies all the bytes asked for or none. Subtracting the offset only after it is known
// to be within the string keeps the comparison from wrapping.
bool ReadString(void *context, uint64_t offset, void *buffer, uint32_t length) {
    const std::string &bytes = *static_cast<const std::string *>(context);
    if (offset > bytes.size() || length > bytes.size() - offset) return false;
    std::memcpy(buffer, bytes.data() + offset, length);
    return true;
}

EntryOverlap::Layout LayoutOf(const std::string &bytes) {
    // The const_cast serves only to pass a void *; ReadString takes the string as const again.
    return EntryOverlap::CheckArchive(bytes.size(), ReadString, const_cast<std::string *>(&bytes));
}

// Counts on the end record being the last 22 bytes, with the directory's offset at byte 16 of it,
// so it holds only for an archive without a comment.
size_t CentralOffset(const std::string &zip) { return robust::Get32(zip, zip.size() - 22 + 16); }

// Overwrites four bytes in place, lowest first; nothing moves, so offsets taken before stay valid.
void Patch32(std::string &zip, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Includes a folder and an empty file, entries without data whose spans are no more than their
// headers and names.
std::vector<robust::ZipEntry> SomeEntries() {
    return {robust::StoredEntry("a.txt", "first file"), robust::FolderEntry("d/"),
            robust::KxFileEntry("d/b.txt", "second file, a little longer"), robust::StoredEntry("e.txt", "")};
}

TEST(EntryOverlap, ArchivesLaidOutAsWritersLayThemOutAreSound) {
    std::string zip = robust::ZipArchive(SomeEntries());
    EXPECT_EQ(LayoutOf(zip), EntryOverlap::Layout::Sound);
    // Behind a stub (a self-extracting archive) and with a comment.
    std::string stub = std::string(1000, 'M') + zip;
    // The offsets inside still count from the archive's own start and are 1000 too small for the
    // file, so the check has to find that shift before it can place any entry.
    EXPECT_EQ(LayoutOf(stub), EntryOverlap::Layout::Sound);
    std::string commented = zip;
    // The low byte of the end record's comment length, set to the 5 bytes of "hello" before they
    // are added.
    commented[commented.size() - 2] = 5;
    commented += "hello";
    EXPECT_EQ(LayoutOf(commented), EntryOverlap::Layout::Sound);
    // An end record at offset 0 is not found, by the container either.
    EXPECT_EQ(LayoutOf(robust::ZipArchive({})), EntryOverlap::Layout::Unreadable);
    // Two bytes in front move the end record away from offset 0, and an archive without entries is
    // then sound.
    EXPECT_EQ(LayoutOf("PK" + robust::ZipArchive({})), EntryOverlap::Layout::Sound);
    EXPECT_EQ(LayoutOf("not an archive"), EntryOverlap::Layout::Unreadable);
    // The container reads fields past the end of the file as zeros: a cut end
    // record is still one, and so is it here.
    std::string cut = "PK" + robust::ZipArchive({});
    // The 8 bytes cut off are the upper half of the directory's size, its offset and the comment
    // length, all zeros in effect for the reader.
    cut.resize(cut.size() - 8);
    EXPECT_EQ(LayoutOf(cut), EntryOverlap::Layout::Sound);
}

TEST(EntryOverlap, AnEndRecordBehindTheLongestCommentsIsFoundAsTheContainerNowFindsIt) {
    // The end record's 22 bytes bring these to 65,534, 65,535 and 65,536 bytes, around the 64 KiB
    // mark, and then to the longest comment possible.
    for (size_t length : {65512u, 65513u, 65514u, 65535u}) {
        SCOPED_TRACE(length);
        std::string zip = robust::ZipArchive(SomeEntries());
        // The length has to be written into the end record before the comment is added, while the
        // record is still the last thing in the string.
        zip[zip.size() - 2] = static_cast<char>(length & 0xFF);
        zip[zip.size() - 1] = static_cast<char>(length >> 8);
        zip += std::string(length, 'c');
        std::vector<EntryOverlap::EntryPlace> places;
        EXPECT_EQ(EntryOverlap::CheckArchive(zip.size(), ReadString, &zip, nullptr, &places),
                  EntryOverlap::Layout::Sound);
        EXPECT_EQ(places.size(), SomeEntries().size());
    }
}

TEST(EntryOverlap, ARecordTheContainerRefusesWithinItsReachLeavesTheOneBehindTheComment) {
    // A signature in the comment's last 64 KiB whose counts disagree: the
    // container refuses it and opens the archive through the record whose
    // comment reaches the end; the check must see the same entries.
    std::string zip = robust::ZipArchive(SomeEntries());
    zip[zip.size() - 2] = static_cast<char>(0xFF);
    zip[zip.size() - 1] = static_cast<char>(0xFF);
    std::string comment(65535, 'c');
    std::string refused = std::string("PK\x05\x06", 4) + std::string(4, '\0') + "\x00\x00\x00\x05" +
                          std::string(10, '\0');
    // As many bytes are put in as are taken out, so the comment keeps the 65,535 bytes that the
    // true end record names.
    comment.replace(comment.size() - 200, refused.size(), refused);
    zip += comment;
    std::vector<EntryOverlap::EntryPlace> places;
    EXPECT_EQ(EntryOverlap::CheckArchive(zip.size(), ReadString, &zip, nullptr, &places),
              EntryOverlap::Layout::Sound);
    EXPECT_EQ(places.size(), SomeEntries().size());
}

TEST(EntryOverlap, AStreamedEntryIsKnownByWhatFollowsItsData) {
    std::string zip = robust::ZipArchive({robust::StoredEntry("a.txt", "first file"),
                                          robust::StoredEntry("s.bin", std::string(2000, 's'))});
    // Bit 3 on the second entry, in both headers; its central header says CRC 0 and size 0.
    size_t central = CentralOffset(zip);
    // The second central header follows the first one's 46 fixed bytes and its 5-byte name
    // "a.txt"; the entry's local header offset is at byte 42 of it.
    size_t local = robust::Get32(zip, central + 46 + 5 + 42);
    // The flags are at byte 6 of a local header but at byte 8 of a central one; the value 8 is bit
    // 3.
    zip[local + 6] = 8;
    zip[central + 46 + 5 + 8] = 8;
    // CRC-32, compressed size and uncompressed size of the central header.
    for (size_t field : {16u, 20u, 24u}) Patch32(zip, central + 46 + 5 + field, 0);
    std::vector<EntryOverlap::EntryPlace> places;
    ASSERT_EQ(EntryOverlap::CheckArchive(zip.size(), ReadString, &zip, nullptr, &places),
              EntryOverlap::Layout::Sound);
    ASSERT_EQ(places.size(), 2u);
    EXPECT_TRUE(places[0].endsAsRecorded);
    EXPECT_FALSE(places[1].endsAsRecorded);  // 2,000 bytes follow where no data was said to be
}

TEST(EntryOverlap, AnEncryptedCentralDirectoryIsNamed) {
    std::string zip = robust::ZipArchive({robust::StoredEntry("0000000001", "masked")});
    size_t central = CentralOffset(zip);
    // The directory's bytes without the end record, which stays readable in each archive built
    // below.
    std::string hidden = zip.substr(central, zip.size() - 22 - central);
    for (char &c : hidden) c = static_cast<char>(c ^ 0x5A);  // no longer a header
    std::string extraRecord = zip.substr(0, central) + hidden + zip.substr(zip.size() - 22);
    // The signature replaces four scrambled bytes and adds none, so the end record's offset and
    // size stay right. No local header is marked here; the signature alone must be enough.
    extraRecord.replace(central, 4, std::string("PK\x06\x08", 4));
    EXPECT_EQ(LayoutOf(extraRecord), EntryOverlap::Layout::EncryptedDirectory);
    std::string masked = zip.substr(0, central) + hidden + zip.substr(zip.size() - 22);
    // The flags take bytes 6 and 7 of the local header at offset 0, so 0x20 in the upper byte is
    // 0x2000.
    masked[7] = 0x20;  // bit 13 of the local header's flags
    EXPECT_EQ(LayoutOf(masked), EntryOverlap::Layout::EncryptedDirectory);
    // Bit 13 over a central directory that reads: the entries speak for themselves.
    std::string readable = zip;
    readable[7] = 0x20;
    EXPECT_EQ(LayoutOf(readable), EntryOverlap::Layout::Sound);
    std::string damaged = zip.substr(0, central) + hidden + zip.substr(zip.size() - 22);
    EXPECT_EQ(LayoutOf(damaged), EntryOverlap::Layout::Sound);  // left to the container's walk
}

TEST(EntryNames, OnlySeparatorsNameTheDestinationItself) {
    EXPECT_TRUE(NamesTheDestination(L"\\"));
    EXPECT_TRUE(NamesTheDestination(L"/"));
    EXPECT_TRUE(NamesTheDestination(L"\\\\"));
    // An empty name has no separator, so it does not name the destination.
    EXPECT_FALSE(NamesTheDestination(L""));
    EXPECT_FALSE(NamesTheDestination(L"a\\"));
    EXPECT_FALSE(NamesTheDestination(L".\\"));
    EXPECT_FALSE(NamesTheDestination(L"\\a"));
}

TEST(EntryOverlap, CentralHeadersSharingOneLocalHeaderOverlap) {
    std::vector<robust::ZipEntry> entries;
    for (int i = 0; i < 10; ++i) entries.push_back(robust::StoredEntry("bomb" + std::to_string(i), "data"));
    std::string zip = robust::ZipArchive(entries);
    size_t central = CentralOffset(zip);
    // Each name is "bomb" and one digit, which puts header i at i * (46 + 5); a tenth-and-later
    // index of two digits would break that step. Offset 0 sends every header to the first local
    // header.
    for (int i = 0; i < 10; ++i) Patch32(zip, central + i * (46 + 5) + 42, 0);
    EntryOverlap::ArchiveSpans spans;
    EXPECT_EQ(EntryOverlap::CheckArchive(zip.size(), ReadString, &zip, &spans), EntryOverlap::Layout::Overlapping);
    // The spans are filled in for an overlapping archive too, one for each central header, though
    // all ten name the same place.
    EXPECT_EQ(spans.entries.size(), 10u);
    // Two sharing is enough.
    std::string two = robust::ZipArchive({entries[0], entries[1]});
    Patch32(two, CentralOffset(two) + 46 + 5 + 42, 0);
    EXPECT_EQ(LayoutOf(two), EntryOverlap::Layout::Overlapping);
}

TEST(EntryOverlap, DataThatHoldsTheNextEntryOrTheCentralDirectoryOverlaps) {
    std::string zip = robust::ZipArchive({robust::StoredEntry("a", "0123456789"), robust::StoredEntry("b", "x")});
    size_t central = CentralOffset(zip);
    std::string quoted = zip;  // entry a's data runs over entry b
    // Entry a's data begins at 30 + 1 = 31. Its size grows from 10 by entry b's 30-byte header,
    // 1-byte name and 1 byte of data to 42, so it ends at 73, right where the central directory
    // starts: only entry b is overrun.
    Patch32(quoted, central + 20, 10 + 30 + 1 + 1);
    EXPECT_EQ(LayoutOf(quoted), EntryOverlap::Layout::Overlapping);
    std::string intoDirectory = zip;  // entry b's data runs into the central directory
    // Entry b holds one byte just before the directory, so a size of 2 takes in the directory's
    // first byte.
    Patch32(intoDirectory, central + 46 + 1 + 20, 2);
    EXPECT_EQ(LayoutOf(intoDirectory), EntryOverlap::Layout::Overlapping);
    std::string exact = zip;  // up to the last byte before it is fine
    // Writes the size that is already there, as the counterpart to the cases around it: data that
    // ends where the next header begins is no overlap.
    Patch32(exact, central + 20, 10);
    EXPECT_EQ(LayoutOf(exact), EntryOverlap::Layout::Sound);
    std::string inside = zip;  // a local header inside the central directory
    Patch32(inside, central + 46 + 1 + 42, static_cast<uint32_t>(central + 4));
    EXPECT_EQ(LayoutOf(inside), EntryOverlap::Layout::Overlapping);
}

// The archive with a ZIP64 end record and its locator before the end record,
// whose own offset of the central directory is then left at all ones.
std::string WithZip64End(const std::string &zip) {
    // Takes the last 22 bytes as the end record, so the archive passed in must have no comment.
    size_t end = zip.size() - 22;
    uint32_t count = robust::Get16(zip, end + 10), size = robust::Get32(zip, end + 12),
             offset = robust::Get32(zip, end + 16);
    std::string out = zip.substr(0, end), record;
    robust::Put32(record, 0x06064B50);
    // The record's 64-bit size, 56 bytes less the first 12, written as a low half and a zero high
    // half.
    robust::Put32(record, 44);
    robust::Put32(record, 0);
    robust::Put16(record, 45);
    robust::Put16(record, 45);
    robust::Put32(record, 0);
    robust::Put32(record, 0);
    // The count goes in twice, for this disk and for all disks. The ZIP64 fields are 64 bits wide,
    // so each value is followed by a zero upper half.
    for (uint32_t value : {count, count, size, offset}) {
        robust::Put32(record, value);
        robust::Put32(record, 0);
    }
    // Taken before the record is added, since the locator has to name the record's first byte.
    uint32_t recordAt = static_cast<uint32_t>(out.size());
    out += record;
    robust::Put32(out, 0x07064B50);
    robust::Put32(out, 0);
    robust::Put32(out, recordAt);
    robust::Put32(out, 0);
    robust::Put32(out, 1);
    std::string tail = zip.substr(end);
    // Of the end record's fields only the directory's offset becomes all ones; the counts and the
    // size stay readable, and the offset has to come from the ZIP64 record.
    Patch32(tail, 16, 0xFFFFFFFFu);
    return out + tail;
}

TEST(EntryOverlap, TheZip64EndRecordIsPreferredAsTheContainerPrefersIt) {
    std::vector<robust::ZipEntry> entries = {robust::StoredEntry("a1", "first"), robust::StoredEntry("b2", "second")};
    std::string zip = robust::ZipArchive(entries);
    EXPECT_EQ(LayoutOf(WithZip64End(zip)), EntryOverlap::Layout::Sound);
    // The names have two letters, hence 46 + 2. The patch is made before WithZip64End, which
    // copies the central directory as it finds it, so the shared local header can be seen only by
    // following the ZIP64 record's offset.
    Patch32(zip, CentralOffset(zip) + 46 + 2 + 42, 0);  // the second header points at the first entry
    EXPECT_EQ(LayoutOf(WithZip64End(zip)), EntryOverlap::Layout::Overlapping);
}

}  // namespace
