// Repositories of extreme shapes near the 10 MiB object-map limit open (or fail with the right
// text) without deep recursion. Their times are reported by the benchmark, not asserted here.
#include <gtest/gtest.h>

#include "vantrel_desktop/core/decrypt.h"
#include "vantrel_desktop/net/http.h"
#include "vantrel_testkit/shapes.h"

namespace vantrel::desktop {
namespace {

std::expected<FileTexts, std::string> open(const testkit::OpenTexts& t) {
  return decrypt_repo(t.device_key, t.head, t.bundle, t.object_map);
}

TEST(ResourceBounds, ChainOfNestedFoldersAsDeepAsTheMapAllows) {
  const auto t = testkit::nested_chain(60'000);
  ASSERT_LE(t.object_map.size(), kTextBodyLimit);
  const auto files = open(t);
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 1u);
  const auto& [path, text] = files->front();
  EXPECT_EQ(path.size(), 60'000u * 2 + 1);
  EXPECT_TRUE(path.starts_with("d/d/d/") && path.ends_with("/f"));
  EXPECT_EQ(text, "bottom\n");
}

TEST(ResourceBounds, WideFolders) {
  // Stored as git writes it, or numbered (then the listing sorts what the walk gave).
  for (const auto order : {testkit::EntryOrder::Git, testkit::EntryOrder::Numbered}) {
    for (std::size_t entries : {1'000u, 5'000u}) {
      SCOPED_TRACE(testing::Message() << entries
                                      << (order == testkit::EntryOrder::Git ? " in git order" : " numbered"));
      const auto t = testkit::wide_folder(entries, order);
      const auto files = open(t);
      ASSERT_TRUE(files) << files.error();
      ASSERT_EQ(files->size(), entries);
      // Byte order of whole paths: "file10.txt" sorts before "file2.txt".
      EXPECT_EQ((*files)[0].first, "file0.txt");
      EXPECT_EQ((*files)[1].first, "file1.txt");
      EXPECT_EQ((*files)[2].first, "file10.txt");
      EXPECT_EQ((*files)[2].second, "content of file10.txt\n");
    }
  }
}

TEST(ResourceBounds, LargestBlobAMapCanCarry) {
  // Two hex digits per byte: a blob of almost 5 MiB fills a 10 MiB map.
  const std::size_t size = 5 * 1024 * 1024 - 4096;
  const auto t = testkit::single_blob(size);
  ASSERT_LE(t.object_map.size(), kTextBodyLimit);
  ASSERT_GT(t.object_map.size(), kTextBodyLimit - 16 * 1024);
  const auto files = open(t);
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->front().second.size(), size);
}

TEST(ResourceBounds, CommitWhoseTreeIsMissing) {
  const auto files = open(testkit::missing_tree());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error(), "список файлов: object not found in store");
}

}  // namespace
}  // namespace vantrel::desktop
