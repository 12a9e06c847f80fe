/*
 * Runs small programs of the bit syntax over two fixed bytes and compares the assignments they
 * report, in order, as one string. Statements read bits from the front of A5 0F, that is 1010 0101
 * 0000 1111, and numbers between # signs are hexadecimal. A trailing '!' in the result marks a run
 * that failed, while a '!' in a program is the statement that fails.
 */
#include "bitsyntax.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace sarn::test {
namespace {

/// The assignments of a run over the bytes A5 0F, and a '!' if it failed.
std::string run(std::string_view syntax) {
  std::string heard;
  const auto listen = [](void* text, std::string_view name, uint32_t value) {
    *static_cast<std::string*>(text) += std::string(name) + std::to_string(value) + " ";
    // Returning false stops the run early, yet it still counts as done, so the '!' behind 'end' is
    // not reached.
    return name != "end";
  };
  return video_fmt_bs_decode(syntax, fromHex("A5 0F"), listen, &heard) == VIDEO_FMT_BS_DONE ? heard : heard + "!";
}

TEST(BitSyntax, RunsEveryStatementAndOperator) {
  // Operators stand before their operands: + * 3 4 - 9 / 7 2 is 12 + (9 - 3) = 18. Shift counts
  // wrap at 32, so 1 shifted by hex 24 is 16. The last two cases differ at the end of the data:
  // with 7 bits left, comparing 8 ends the run quietly, but reading 8 fails.
  const std::pair<const char*, const char*> kCases[] = {
      {"v2'a' v'a''b' c4''#5# r8''#1##F# ='c'o", "a2 b2 c16 "},
      {"='a'+*#3##4#-#9#/#7##2# ='b'/#1### ='c'O<#1##24#>A~##'a'#1#", "a18 b0 c25 "},
      {"='a'&L#1##2#G#1##2# ='b'|!#1#=#3##3#", "a0 b1 "},
      {"v1'a' ='b'n3#2# ='c'N8#F# ='d'r3#3##7#", "a1 b1 c1 d0 "},
      {"d{v1'a'}'a' w L o#4# {v1'b'} w##{!}", "a1 a0 b1 b0 "},
      {"f'f'{ v4'a' ?='a'#A#{R}{} v1'b' } s'f' s'f' R !", "a10 a5 b0 "},
      {"t4't'{#1##0##7##8# #3##5##1##2#} V't''a''b' V't''a''b' ='c'o", "a1 b2 a7 b8 c4 "},
      {"='end'#1# !", "end1 "},
      {"v9'a' ='b'n8#0# !", "a330 "},
      {"v9'a' v8'b'", "a330 !"},
  };
  for (const auto& [syntax, expected] : kCases) EXPECT_EQ(run(syntax), expected) << syntax;
}

TEST(BitSyntax, FailsOnFaultsOfTheDataOrOfTheText) {
  // Each program fails before it assigns anything. The first four bits are A, which is neither B
  // nor within 0 to 9; 1 - 2 and FFFFF * FFFFF leave the 32-bit range; and a function that calls
  // itself without end has to be stopped.
  for (const char* syntax : {"c4''#B#",
                             "r4''#0##9#",
                             "t2't'{#1##0#} V't'",
                             "!",
                             "x",
                             "v4",
                             "v4a",
                             "v4'a",
                             "v33'a'",
                             "v99999999999'a'",
                             "='a''b'",
                             "='a'#123456789#",
                             "='a'#a#",
                             "='a'%",
                             "='a'-#1##2#",
                             "='a'*#FFFFF##FFFFF#",
                             "?#1#{",
                             "?#1#x",
                             "s'f'",
                             "V't'",
                             "f'f'{} f'f'{}",
                             "f'f'{} v1'f'",
                             "t2't'{#1#}",
                             "f'f'{s'f'} s'f'"}) {
    EXPECT_EQ(run(syntax), "!") << syntax;
  }
}

}  // namespace
}  // namespace sarn::test
