// The guard against mass removal: a run that would remove more than half of
// the destination's files, and more than 100 of them, makes its copies but
// removes none, says so in one line and sets bit 8; /NOGUARD lets it.
#include <gtest/gtest.h>

#include "mirror_support.h"
#include "tempdir.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

struct Case {
  const char* name;
  int kept;          // files in both trees
  int extras;        // files in the destination alone, at its root
  int purged;        // files in a folder the source no longer has
  bool guard;        // no /NOGUARD
  bool held;         // the run removes none
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MirrorGuard : public testing::TestWithParam<Case> {};

TEST_P(MirrorGuard, RemovesNoneOfMostOfTheDestination) {
  const Case& c = GetParam();
  TempDir dir;
  const fs::path src = dir / "src", dst = dir / "dst";
  fs::create_directories(src);
  for (int i = 0; i < c.kept; ++i) WriteFile(src / ("k" + std::to_string(i)), "kept");
  const std::vector<std::string> plain{src.string(), dst.string(), "/MIR", "/R:0", "/W:0"};
  ASSERT_EQ(mirrortest::RunMirror(plain, dir / "log").exitCode & 8, 0);
  for (int i = 0; i < c.extras; ++i) WriteFile(dst / ("x" + std::to_string(i)), "extra");
  for (int i = 0; i < c.purged; ++i) WriteFile(dst / "old" / ("p" + std::to_string(i)), "purged");
  WriteFile(src / "new.mov", "a new clip");  // copied either way

  std::vector<std::string> args = plain;
  if (!c.guard) args.push_back("/NOGUARD");
  const mirrortest::Outcome o = mirrortest::RunMirror(args, dir / "log");
  const int removed = c.extras + c.purged, all = c.kept + removed;
  const std::string line = "ERROR : Removing Extras : " + std::to_string(removed) + " of " + std::to_string(all) +
                           " files in the destination would be removed; none removed\n";
  EXPECT_EQ(o.err.find(line) != std::string::npos, c.held) << o.err;
  EXPECT_EQ(o.exitCode, c.held ? 1 | 2 | 8 : removed > 0 ? 1 | 2 : 1) << o.err;
  EXPECT_EQ(mirrortest::Slurp(dst / "new.mov"), "a new clip");
  EXPECT_EQ(fs::exists(dst / "old"), c.held && c.purged > 0);
  if (c.held) {
    EXPECT_EQ(std::distance(fs::directory_iterator(dst), fs::directory_iterator()) - 1 /* own folder */,
              c.kept + c.extras + 1 + (c.purged > 0));
  } else {
    EXPECT_EQ(mirrortest::Picture(dst), mirrortest::Picture(src));
  }
}

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    , MirrorGuard,
    testing::Values(Case{"MoreThanHalfAndMoreThan100", 99, 101, 0, true, true},
                    Case{"ExactlyHalfIsLet", 101, 101, 0, true, false},
                    Case{"MoreThanHalfBut100Only", 20, 100, 0, true, false},
                    Case{"EveryFileOfTheDestination", 0, 150, 0, true, true},
                    Case{"FilesOfAPurgedFolderCount", 30, 1, 120, true, true},
                    Case{"NoGuardRemovesThem", 0, 150, 20, false, false},
                    Case{"AnEmptyDestination", 50, 0, 0, true, false}),
    CaseName);

}  // namespace
