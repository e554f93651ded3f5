#include "encode/TransitionCsv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Glasswing {
namespace {

TEST(TransitionCsvTest, FormatsTwelveFieldsWithEmptyUnmeasuredDurations) {
  struct Case {
    TransitionRow row;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"Conservative", 1920, 1080, 1280, 720, -1, -1, -1, 12.5, 0, ""},
       "1000,Conservative,1920,1080,1280,720,,,,12.5,0,"},
      {{"Seamless", 100, 100, 200, 200, -1, -1, 0.25, 1234.56789, 0, ""},
       "1000,Seamless,100,100,200,200,,,0.25,1234.57,0,"},
      {{"Seamless", 0, 0, 640, 480, 0, -1, -1, 3, 0, "clone_failed"},
       "1000,Seamless,0,0,640,480,0,,,3,0,clone_failed"},
      {{"Seamless", 1, 2, 3, 4, 7.125, 8, 0.0001, 1e7, 2, "x"},
       "1000,Seamless,1,2,3,4,7.125,8,0.0001,1e+07,2,x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTransitionCsvRow(1000, c.row), c.expected);
  }
}

TEST(TransitionCsvTest, HeaderOnlyInANewFileAndFoldersAreCreated) {
  char pattern[] = "/tmp/gw-csv-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir(pattern);
  const std::string path = (dir / "a" / "b" / "transitions.csv").string();

  AppendTransitionCsvRowTo(path, 5, {"Conservative", 1, 1, 2, 2, -1, -1, -1, 1, 0, ""});
  AppendTransitionCsvRowTo(path, 6, {"Seamless", 2, 2, 3, 3, -1, -1, 1, 2, 0, ""});

  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(),
            "ts,mode,fromW,fromH,toW,toH,cloneMs,firstKeyMs,swapMs,totalMs,framesDropped,error\n"
            "5,Conservative,1,1,2,2,,,,1,0,\n"
            "6,Seamless,2,2,3,3,,,1,2,0,\n");
  std::filesystem::remove_all(dir);
}

TEST(TransitionCsvTest, UnwritablePathIsSilent) {
  // A regular file where a folder is needed: nothing is written and nothing throws.
  char pattern[] = "/tmp/gw-csv-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir(pattern);
  std::ofstream(dir / "file") << "x";
  const std::string path = (dir / "file" / "transitions.csv").string();
  AppendTransitionCsvRowTo(path, 1, {"Conservative", 1, 1, 2, 2, -1, -1, -1, 1, 0, ""});
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace Glasswing
