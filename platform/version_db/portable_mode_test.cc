#include "platform/version_db/portable_mode.h"

#include <gtest/gtest.h>

namespace db {
namespace {

// Pinned by values, not by a round trip: a mistake made the same way in both
// directions would pass a round trip.
TEST(PortableModeTest, StoredWordsMapToPosixModes) {
  struct Case { uint32_t stored; uint32_t posix; };
  const Case cases[] = {
      {0x755, 0755},   {0x644, 0644},   {0x4755, 04755}, {0x2750, 02750}, {0x1777, 01777},
      {0x7777, 07777}, {0x0, 0},        {0x400, 0400},   {0x40, 040},     {0x4, 04},
      {0x8644, 0644},  {0x888, 0},      {0xF000, 07000}, {0x10755, 0755}, {0x1, 01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.stored);
    EXPECT_EQ(c.posix, PortableModeToPosix(c.stored));
  }
}

TEST(PortableModeTest, PosixModesMapToStoredWords) {
  struct Case { uint32_t posix; uint32_t stored; };
  const Case cases[] = {
      {0755, 0x755},   {0644, 0x644}, {04755, 0x4755}, {02750, 0x2750}, {01777, 0x1777},
      {07777, 0x7777}, {0, 0},        {0100644, 0x644}, {040755, 0x755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "0" << c.posix);
    EXPECT_EQ(c.stored, PosixModeToPortable(c.posix));
  }
}

}  // namespace
}  // namespace db
