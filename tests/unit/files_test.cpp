// Writing files through a temporary file of a unique name beside them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/files.hpp"
#include "support/minisign_keys.hpp"
#include "support/uuid.hpp"

namespace veyrola {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder with a random name and removes it with its contents afterwards. The
// folder's path is a member initializer, so it is set before the constructor body creates the
// folder.
class Files : public ::testing::Test {
 protected:
  Files() { fs::create_directories(dir); }
  ~Files() override { fs::remove_all(dir); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no defined order, so the names are sorted to make them comparable
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir = fs::temp_directory_path() / ("veyrola-files-" + random_uuid_v4());
};

TEST_F(Files, ReplaceTakesTheLinksPlaceAndLeavesWhatItPointsAt) {
  testing::write_file(dir / "victim", "not yours");
  fs::create_symlink(dir / "victim", dir / "icon.png");
  ASSERT_TRUE(files::replace(dir / "icon.png", "new", 0644));
  EXPECT_EQ(testing::read_file(dir / "victim"), "not yours");
  // The status is read without following links. A plain status call would also report a regular
  // file if the link were still there.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "icon.png")));
  EXPECT_EQ(testing::read_file(dir / "icon.png"), "new");
  EXPECT_EQ(fs::status(dir / "icon.png").permissions(), fs::perms(0644));
  // The exact list also proves that no temporary file is left behind after the replacement.
  EXPECT_EQ(entries(), (std::vector<std::string>{"icon.png", "victim"}));
}

TEST_F(Files, TemporaryFilesHaveNamesOfTheirOwnAndGoUnlessCommitted) {
  auto a = files::TempFile::beside(dir / "settings.json");
  auto b = files::TempFile::beside(dir / "settings.json");
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->path(), (*b)->path());
  EXPECT_EQ(fs::path((*a)->path()).parent_path(), dir);
  struct stat st {};
  ASSERT_EQ(::stat((*a)->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by its owner only until it is committed";
  // The arrow reaches the owning pointer inside the result, so the reset destroys the temporary
  // file object. Neither was committed, and the empty folder below shows that both files went with
  // their objects.
  a->reset();
  b->reset();
  EXPECT_TRUE(entries().empty());

  // A folder that is not there: nothing is created, and the step is named.
  auto missing = files::replace(dir / "no-such-folder" / "settings.json", "x", 0600);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("creating a temporary file failed: No such file or directory")) << missing.error();
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace veyrola
