/*
 * Pins down how two trimmers differ: trim_blanks takes only ASCII blanks off the ends, while
 * trim_white_space also takes Unicode spaces encoded as UTF-8.
 */
#include <gtest/gtest.h>

#include "shell/text.h"

namespace vintrel {
namespace {

TEST(TrimBlanks, AsciiBlanksGoEverythingElseStays)
{
    EXPECT_EQ(trim_blanks(" \t\r\n\f\vAK-47 | Redline \n"), "AK-47 | Redline");
    EXPECT_EQ(trim_blanks("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0") << "no-break spaces are not ASCII blanks";
    EXPECT_EQ(trim_blanks(" \t "), "");
    EXPECT_EQ(trim_blanks(""), "");
}

TEST(TrimWhiteSpace, UnicodeSpacesGoStrayBytesStay)
{
    EXPECT_EQ(trim_white_space("\xC2\xA0 x y \xE3\x80\x80\t"), "x y");
    EXPECT_EQ(trim_white_space("\xE2\x80\x83"), "");
    // A lone A0 or C2 is half of an encoded no-break space, so it counts as text.
    EXPECT_EQ(trim_white_space(" \xA0x\xC2 "), "\xA0x\xC2");
    EXPECT_EQ(trim_white_space("ключ"), "ключ");
    EXPECT_EQ(trim_white_space(""), "");
}

} // namespace
} // namespace vintrel
