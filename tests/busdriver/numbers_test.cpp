/*
 * Pins down the number syntax shared by the 32-bit, signed and 64-bit parsers and by the request
 * code parser, which also takes names. Text that does not match as a whole, or whose value does
 * not fit the type, yields an empty optional instead of a clamped or partial number. The table
 * covers the 32-bit parser; the plain tests show where the others differ.
 */
#include "brisel/busdriver/codes.h"

#include <gtest/gtest.h>

namespace brisel::busdriver {
namespace {

struct NumberCase {
    const char* name;
    const char* text;
    std::optional<uint32_t> expected;
};

class BusNumbers : public ::testing::TestWithParam<NumberCase> {};

// One syntax for every number the daemon, the control tool and the commands take: decimal
// or 0x-hex, never octal, nothing else.
TEST_P(BusNumbers, parseDecimalOrHexOnly) {
    EXPECT_EQ(parseNumber(GetParam().text), GetParam().expected);
}

// These cases register under the prefix Table/, so the plain tests below can share the suite name
// without clashing with the fixture. The generated names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, BusNumbers,
    ::testing::Values(
        NumberCase{"decimal", "48000", 48000u}, NumberCase{"leadingZeroIsDecimal", "010", 10u},
        NumberCase{"zero", "0", 0u}, NumberCase{"hex", "0x0002", 2u},
        NumberCase{"upperHex", "0XFFdc2040", 0xFFDC2040u},
        NumberCase{"largest", "4294967295", 0xFFFFFFFFu},
        NumberCase{"beyond32Bits", "4294967296", std::nullopt},
        NumberCase{"hexBeyond32Bits", "0x100000000", std::nullopt},
        NumberCase{"negative", "-1", std::nullopt}, NumberCase{"plus", "+1", std::nullopt},
        NumberCase{"empty", "", std::nullopt}, NumberCase{"prefixOnly", "0x", std::nullopt},
        NumberCase{"doublePrefix", "0x0x1", std::nullopt},
        NumberCase{"signedHex", "0x-1", std::nullopt},
        NumberCase{"leadingSpace", " 1", std::nullopt},
        NumberCase{"trailingText", "12abc", std::nullopt},
        NumberCase{"exponent", "1e3", std::nullopt}, NumberCase{"binary", "0b101", std::nullopt},
        NumberCase{"octalPrefix", "0o17", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(BusNumbers, signedNumbersTakeTheSameSyntaxWithAMinus) {
    EXPECT_EQ(parseSignedNumber("-010"), -10);
    EXPECT_EQ(parseSignedNumber("-0x10"), -16);
    // The negative range reaches one further than the positive: 2147483648 is accepted only with
    // the minus, so the sign has to count in the range check.
    EXPECT_EQ(parseSignedNumber("-2147483648"), INT32_MIN);
    EXPECT_EQ(parseSignedNumber("2147483648"), std::nullopt);
    EXPECT_EQ(parseSignedNumber("--1"), std::nullopt);
    EXPECT_EQ(parseSignedNumber("-"), std::nullopt);
}

TEST(BusNumbers, sequenceNumbersTakeTheSameSyntaxIn64Bits) {
    EXPECT_EQ(parseNumber64("4294967296"), 4294967296u);
    EXPECT_EQ(parseNumber64("0xFFFFFFFFFFFFFFFF"), UINT64_MAX);
    // This is 2^64, one more than the largest value, and must be refused, not wrapped to 0.
    EXPECT_EQ(parseNumber64("18446744073709551616"), std::nullopt);
    EXPECT_EQ(parseNumber64("010"), 10u);
    EXPECT_EQ(parseNumber64("-1"), std::nullopt);
    EXPECT_EQ(parseNumber64(""), std::nullopt);
}

TEST(BusNumbers, codesAreNamesOrNumbersOfTheSameSyntax) {
    EXPECT_EQ(parseCode("IOCTL_SET_MIXER"), IOCTL_SET_MIXER);
    EXPECT_EQ(parseCode("0xFFDC2040"), IOCTL_SET_MIXER);
    EXPECT_EQ(parseCode("010"), 10u);
    // Names match by exact case, and a name that fails to match is not a number either.
    EXPECT_EQ(parseCode("ioctl_set_mixer"), std::nullopt);
}

TEST(BusNumbers, refusedTextGetsAClearLine) {
    EXPECT_EQ(badNumberText("--bus", "0o7"),
              "bad number for --bus: 0o7 (give decimal digits or 0x and hex digits)");
}

} // namespace
} // namespace brisel::busdriver
