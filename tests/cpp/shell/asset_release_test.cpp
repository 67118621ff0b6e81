// Giving the stored files' pages back: whole pages inside the range go back
// to the file's content, and pages the range only shares with other data
// keep what they hold.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/shell/asset_scheme.h"

namespace zelu::platform::linux_shell {
namespace {

TEST(AssetRelease, OnlyWholePagesOfTheRangeGoBack) {
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  char path[] = "/tmp/zelu-asset-release-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  const std::string content(6 * page, 'f');
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  // A private mapping: what is written lives in the process's own copy of a
  // page, like other data beside the stored files would; a page given back
  // reads the file again.
  auto* map = static_cast<char*>(mmap(nullptr, content.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
  ASSERT_NE(map, MAP_FAILED);
  for (std::size_t i = 0; i < content.size(); ++i) map[i] = 'x';

  // The range starts inside page 1 and ends inside page 4.
  AssetScheme scheme;
  scheme.storage = map + page + 100;
  scheme.storage_size = 3 * page;
  release_asset_storage(scheme);

  auto page_holds = [&](std::size_t n, char c) {
    for (std::size_t i = n * page; i < (n + 1) * page; ++i)
      if (map[i] != c) return false;
    return true;
  };
  EXPECT_TRUE(page_holds(0, 'x')) << "a page outside the range";
  EXPECT_TRUE(page_holds(1, 'x')) << "the range's first page, shared with other data";
  EXPECT_TRUE(page_holds(2, 'f')) << "a whole page of the range was not given back";
  EXPECT_TRUE(page_holds(3, 'f')) << "a whole page of the range was not given back";
  EXPECT_TRUE(page_holds(4, 'x')) << "the range's last page, shared with other data";
  EXPECT_TRUE(page_holds(5, 'x')) << "a page outside the range";
  munmap(map, content.size());
  close(fd);
}

}  // namespace
}  // namespace zelu::platform::linux_shell
