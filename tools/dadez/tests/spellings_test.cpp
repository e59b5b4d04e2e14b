#include "Spellings.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

Spellings::Table WrapperTable() {
    // What the wrapper sends for `./dadez pack tree.v2/ /data/out.kx` run in /home/me.
    return Spellings::Table::Parse(L"Z:\\\t/\nZ:\\home\\me\\tree.v2\ttree.v2/\nZ:\\data\\out.kx\t/data/out.kx\n"
                                   L"Z:\\home\\me\t");
}

TEST(Spellings, PathsAsTheUserTypedThem) {
    Spellings::Table table = WrapperTable();
    struct { const wchar_t *path, *shown; } cases[] = {
        {L"Z:\\home\\me\\tree.v2", L"tree.v2"},
        {L"Z:\\home\\me\\tree.v2\\sub\\a.txt", L"tree.v2/sub/a.txt"},
        {L"z:\\HOME\\me\\tree.v2", L"tree.v2"},       // case ignored, as the file system does
        {L"Z:\\home\\me\\tree.v2.kx", L"tree.v2.kx"}, // beside it: through the working folder
        {L"Z:\\home\\me", L"."},
        {L"Z:\\nonexistent", L"/nonexistent"},        // any other Unix path
        {L"Z:\\", L"/"},
        {L"Z:\\data\\out.kx", L"/data/out.kx"},
        {L"C:\\windows\\x", L"C:\\windows\\x"},        // not the wrapper's: unchanged
        {L"Z:\\home\\meadow", L"/home/meadow"},       // whole components only
    };
    for (const auto &c : cases) EXPECT_WEQ(table.shown(c.path), c.shown) << test::Narrow(c.path);
    EXPECT_WEQ(Spellings::Table().shown(L"Z:\\x"), L"Z:\\x");  // without the wrapper
}

TEST(Spellings, RecordsAreRewrittenPathByPath) {
    Spellings::Table table = WrapperTable();
    EXPECT_WEQ(table.rewrite(L"error[50] UnzipHandler: Cannot open file 'Z:\\home\\me\\out\\a b.txt' for writing: "
                             L"Access denied."),
               L"error[50] UnzipHandler: Cannot open file 'out/a b.txt' for writing: Access denied.");
    EXPECT_WEQ(table.rewrite(L"Failed to CreateFilePath: Z:\\data\\x\\y. Error 5"),
               L"Failed to CreateFilePath: /data/x/y. Error 5");
    EXPECT_WEQ(table.rewrite(L"opening zip Z:\\data\\out.kx failed"), L"opening zip /data/out.kx failed");
    EXPECT_WEQ(table.rewrite(L"no path here: C:\\x"), L"no path here: C:\\x");
}

}  // namespace
