// The tool's letter-case fold against the up-case table an exFAT volume
// carries, every unit of it: mkfs.exfat writes the table onto the image, and
// the file system compares names by it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mirror/case_fold.h"
#include "tempdir.h"

namespace {

using testsupport::TempDir;

std::uint32_t Le(const std::string& bytes, size_t at, int width) {
  std::uint32_t value = 0;
  for (int k = width - 1; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes.at(at + k));
  return value;
}

// The volume's up-case table, expanded (a 0xFFFF unit followed by a count n
// stands for n units that map to themselves); empty where it is not found.
std::vector<char16_t> UpCaseTable(const std::string& image) {
  const size_t sector = size_t{1} << static_cast<unsigned char>(image.at(108));
  const size_t cluster = sector << static_cast<unsigned char>(image.at(109));
  const size_t heap = Le(image, 88, 4) * sector;
  const auto at = [&](std::uint32_t n) { return heap + (n - 2) * cluster; };
  const size_t root = at(Le(image, 96, 4));
  for (size_t entry = root; entry < root + cluster; entry += 32) {
    if (static_cast<unsigned char>(image.at(entry)) != 0x82) continue;
    const size_t first = at(Le(image, entry + 20, 4)), size = Le(image, entry + 24, 4);
    std::vector<char16_t> table;
    for (size_t i = 0; i < size; i += 2) {
      const auto unit = static_cast<char16_t>(Le(image, first + i, 2));
      if (unit == 0xFFFF && i + 2 < size) {
        i += 2;
        for (std::uint32_t n = Le(image, first + i, 2); n > 0; --n)
          table.push_back(static_cast<char16_t>(table.size()));
      } else {
        table.push_back(unit);
      }
    }
    return table;
  }
  return {};
}

TEST(MirrorCaseFold, EveryUnitFoldsAsTheExfatVolumesUpCaseTable) {
  TempDir dir;
  const std::string image = (dir / "volume.img").string();
  if (std::system(("truncate -s 8M '" + image + "' && mkfs.exfat '" + image + "' >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "mkfs.exfat failed (package exfatprogs)";
  }
  const std::vector<char16_t> table = UpCaseTable(testsupport::ReadFile(image));
  ASSERT_EQ(table.size(), 0x10000u);
  int differing = 0;
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (mirror::UpCase(c) != table[c] && ++differing <= 20) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<std::uint32_t>(c) << ": the volume gives U+"
                    << static_cast<std::uint32_t>(table[c]) << ", the tool U+"
                    << static_cast<std::uint32_t>(mirror::UpCase(c));
    }
  }
  EXPECT_EQ(differing, 0);
  // Beyond 16-bit units nothing is folded.
  for (const char32_t c : {U'\U00010400', U'\U00010428', U'\U0001E900', U'\U0001E922'}) EXPECT_EQ(mirror::UpCase(c), c);
}

}  // namespace
