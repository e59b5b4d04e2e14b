// The KX entry rules: property byte, declared dictionary, size text and buffer.
#include "kx/KXFormat.h"
#include "TestSupport.h"

namespace {

TEST(KxPropertyByte, SmallestByteWhoseDeclaredSizeHoldsTheDictionary) {
    const struct {
        uint32_t dictionary;
        uint8_t expected;
    } cases[] = {
        {0, 0},
        {4096, 0},
        {4097, 1},
        {6144, 1},
        {6145, 2},
        {1u << 24, 24},        // the writer's dictionary: 0x18
        {(1u << 24) + 1, 25},  // declares 24 MiB
        {3u << 30, 39},
        {(3u << 30) + 1, 40},
        {0xFFFFFFFFu, 40},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KX::PropertyByteFor(c.dictionary), c.expected) << "dictionary " << c.dictionary;
}

TEST(KxPropertyByte, DeclaredSizesFollowTheTableAndBytesAbove40AreInvalid) {
    const struct {
        uint8_t property;
        uint32_t declared;
    } cases[] = {{0, 4096}, {1, 6144}, {2, 8192}, {24, 1u << 24}, {25, 3u << 23},
                 {39, 3u << 30}, {40, 0xFFFFFFFFu}};
    for (const auto &c : cases) {
        uint32_t size = 0;
        ASSERT_TRUE(KX::DeclaredDictionarySize(c.property, size)) << int(c.property);
        EXPECT_EQ(size, c.declared) << int(c.property);
    }
    for (unsigned p = 0; p <= 40; ++p) {
        uint32_t size = 0;
        ASSERT_TRUE(KX::DeclaredDictionarySize(uint8_t(p), size));
        EXPECT_EQ(KX::PropertyByteFor(size), p) << "property " << p;
    }
    uint32_t untouched = 12345;
    EXPECT_FALSE(KX::DeclaredDictionarySize(41, untouched));
    EXPECT_FALSE(KX::DeclaredDictionarySize(255, untouched));
    EXPECT_EQ(untouched, 12345u);
}

TEST(KxSizeText, PlainDecimalDigits) {
    EXPECT_EQ(KX::SizeText(0), "0");
    EXPECT_EQ(KX::SizeText(7), "7");
    EXPECT_EQ(KX::SizeText(1048576), "1048576");
    EXPECT_EQ(KX::SizeText(4294967295u), "4294967295");
}

TEST(KxSizeText, ParsedLikeAtollWithinTheFieldAndCutTo32Bits) {
    const struct {
        std::string field;  // the whole extra field, NULs included
        uint32_t expected;
    } cases[] = {
        {std::string("12345\0", 6), 12345},
        {"12345", 12345},               // no NUL: the field's end ends the text
        {std::string("12a\0", 4), 12},  // digits up to the first other character
        {std::string("\0", 1), 0},
        {"abc", 0},
        {" \t\n42", 42},
        {"+42", 42},
        {"-1", 0xFFFFFFFFu},            // low 32 bits of -1
        {"4294967296", 0},              // 2^32: low bits 0
        {"4294967297", 1},
        {"99999999999999999999", 0xFFFFFFFFu},   // saturates at INT64_MAX
        {"-99999999999999999999", 0},            // saturates at INT64_MIN
        {"9223372036854775807", 0xFFFFFFFFu},
        {std::string("7\0" "99", 4), 7},          // nothing after the first NUL counts
    };
    for (const auto &c : cases)
        EXPECT_EQ(KX::ParseSizeText(c.field.data(), c.field.size()), c.expected)
            << "field '" << c.field << "'";
}

TEST(KxSizeText, NeverReadsPastTheField) {
    // Digits continue in memory after the field's end; only the field counts.
    const char memory[] = "123456789";
    EXPECT_EQ(KX::ParseSizeText(memory, 3), 123u);
    EXPECT_EQ(KX::ParseSizeText(memory, 0), 0u);
    const char spaces[] = "   7";
    EXPECT_EQ(KX::ParseSizeText(spaces, 3), 0u);
}

TEST(KxOutputRoom, DeclaredSizePlusSlackWithoutWrapping) {
    EXPECT_EQ(KX::OutputRoom(0), 65536u);
    EXPECT_EQ(KX::OutputRoom(0xFFFEFFFFu), 0xFFFFFFFFull);
    EXPECT_EQ(KX::OutputRoom(0xFFFF0000u), 0x100000000ull);
    EXPECT_EQ(KX::OutputRoom(0xFFFFFFFFu), 0x10000FFFFull);
}

}  // namespace
