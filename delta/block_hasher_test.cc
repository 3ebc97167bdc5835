// BlockHasher shares runs of blocks between two threads; the sums must be
// those of hashing each block alone, whoever hashed it.
#include <cstring>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "delta/block_hasher.h"
#include "gtest/gtest.h"

namespace delta {
namespace {

TEST(BlockHasherTest, SumsEqualOneBlockAtATime) {
  const std::string data = testing_util::RandomBytes(5 * 1048576 + 100, 3);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
  BlockHasher hasher;
  Md4 md4;
  struct Case {
    uint32_t block;
    size_t count;
    uint32_t last;
  };
  // Small runs stay on the caller; large ones are shared; a short last block.
  const Case cases[] = {{2048, 1, 2048}, {2048, 31, 2048}, {2048, 2560, 2048}, {1000, 5000, 100}, {7, 200000, 3}};
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.block) + " x " + std::to_string(c.count));
      std::vector<BlockSum> sums(c.count);
      ASSERT_TRUE(hasher.Hash(p, c.count, c.block, c.last, sums.data()));
      for (size_t i = 0; i < c.count; ++i) {
        uint32_t n = i + 1 == c.count ? c.last : c.block;
        uint8_t want[16];
        ASSERT_TRUE(md4.Digest(p + i * c.block, n, want));
        ASSERT_EQ(WeakSum(p + i * c.block, n), sums[i].sum.Weak()) << i;
        ASSERT_EQ(n, sums[i].sum.length) << i;
        ASSERT_EQ(0, std::memcmp(want, sums[i].strong, 16)) << i;
      }
    }
  }
}

}  // namespace
}  // namespace delta
