// Tests of the formats: command encodings and decoding, the weak sum and its
// rolling form, signature headers and loading, and the block-length table.
#include <string>

#include "common/testing/sandbox.h"
#include "delta/checksum.h"
#include "delta/delta_format.h"
#include "delta/testing/delta_test_util.h"
#include "delta/signature.h"
#include "gtest/gtest.h"

namespace delta {
namespace {

using delta_test::Be32;
using delta_test::Encoded;
using delta_test::PatchBuilder;
using testing_util::RandomBytes;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// Lowercase hex, two characters per byte with the high nibble first, so encodings compare as
// readable strings.
std::string Hex(const std::string& bytes) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += k[c >> 4];
    s += k[c & 15];
  }
  return s;
}

// The cases sit on width boundaries, so a wrong threshold in WidthIndex shows: 255 against 256 and
// 65535 against 65536. Copy 255,256 against 256,255 gives 0x46 against 0x49, which catches swapped
// offset and length indexes.
TEST(EncodeTest, UsesTheSmallestWidth) {
  struct Case {
    const char* name;
    EncodedCommand got;
    const char* want_hex;
  };
  const Case cases[] = {
      {"literal 1", EncodeLiteralHeader(1), "01"},
      {"literal 64", EncodeLiteralHeader(64), "40"},
      {"literal 65", EncodeLiteralHeader(65), "4141"},
      {"literal 255", EncodeLiteralHeader(255), "41ff"},
      {"literal 256", EncodeLiteralHeader(256), "420100"},
      {"literal 65536", EncodeLiteralHeader(65536), "4300010000"},
      {"literal 2^32", EncodeLiteralHeader(0x100000000ull), "440000000100000000"},
      {"copy 0,1", EncodeCopy(0, 1), "450001"},
      {"copy 255,256", EncodeCopy(255, 256), "46ff0100"},
      {"copy 256,255", EncodeCopy(256, 255), "490100ff"},
      {"copy 65536,1", EncodeCopy(65536, 1), "4d0001000001"},
      {"copy just over 4 GiB", EncodeCopy(0x100000000ull, 1), "51000000010000000001"},
      {"copy 8-byte both", EncodeCopy(0x100000000ull, 0x100000000ull), "5400000001000000000000000100000000"},
      {"end", EncodeEnd(), "00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want_hex, Hex(Encoded(c.got)));
  }
}

// Decodes every command of `patch` (after the magic) through a stream with
// the given ring capacity; returns the last result.
int DecodeAll(const std::string& path, uint32_t capacity, std::vector<DeltaCommand>* out, uint64_t* position) {
  XioFile file;
  EXPECT_EQ(0, file.fd_open_read(path.c_str()));
  XioStream stream;
  (void)stream.attach(&file, capacity);
  int rc = ReadPatchMagic(&stream, false);
  if (rc != 0) return rc;
  for (;;) {
    DeltaCommand c;
    rc = DecodeCommand(&stream, position, &c);
    if (rc != kDecoded) return rc;
    out->push_back(c);
    // Literal data is read and counted here because DecodeCommand leaves it to the caller. The
    // -100 matches no library return code, so a failed data read stays distinct from decode
    // errors.
    if (c.is_literal) {
      std::string data(c.length, '\0');
      if (stream.fd_bio_read(data.data(), data.size()) != 0) return -100;
      *position += c.length;
    }
  }
}

TEST(DecodeTest, RoundTripsEveryWidthAtEveryBufferSize) {
  SandboxRoot root;
  const std::string lit64 = RandomBytes(64, 1), lit300 = RandomBytes(300, 2);
  std::string patch = PatchBuilder()
                          .Literal("x")
                          .Copy(7, 3)
                          .Literal(lit64)
                          .Copy(0x100000000ull, 0x10000)
                          .Literal(lit300)
                          .Copy(300, 0x1FFFFFFFFull)
                          .End();
  // The bytes after the end command must never be read, which the final position check confirms.
  WriteFile(root.Path("p"), patch + "trailing bytes are never read");
  // Positions: literal data offsets counted after the magic.
  const DeltaCommand want[] = {{1, 1, 1, 0}, {7, 3, 0, 0}, {6, 64, 1, 0},
                               {0x100000000ull, 0x10000, 0, 0}, {6 + 64 + 13 + 3, 300, 1, 0},
                               {300, 0x1FFFFFFFFull, 0, 0}};
  // Tracing want: the header of "x" is at 0 and its data at 1. Copy 7,3 takes bytes 2 to 4. The
  // 64-byte literal's header at 5 puts its data at 6. The next copy has an 8-byte offset and a
  // 4-byte length, 13 bytes in all. The 300-byte literal uses 0x42 plus 2 bytes, so its data
  // starts at 6+64+13+3 = 86. Capacities 15, 16 and 17 surround the 17-byte largest header.
  for (uint32_t capacity : {1u, 2u, 3u, 7u, 15u, 16u, 17u, 1048576u}) {
    SCOPED_TRACE(capacity);
    std::vector<DeltaCommand> got;
    uint64_t position = 0;
    EXPECT_EQ(kOk, DecodeAll(root.Path("p"), capacity, &got, &position));
    ASSERT_EQ(std::size(want), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(want[i].offset, got[i].offset);
      EXPECT_EQ(want[i].length, got[i].length);
      EXPECT_EQ(want[i].is_literal, got[i].is_literal);
    }
    // The end byte is included, since DecodeCommand advances *position before it looks at the
    // kind.
    EXPECT_EQ(patch.size() - 4, position);
  }
}

// Each body stops inside a command. Byte 0x51 needs an 8-byte offset, so two bytes leave parameter
// 1 short. Byte 0x46 has a 1-byte offset and a 2-byte length, so a single length byte leaves
// parameter 2 short. Byte 0x43 expects a 4-byte literal length.
TEST(DecodeTest, BrokenStreamsGiveTheirCodeAndMessage) {
  SandboxRoot root;
  struct Case {
    const char* name;
    std::string body;  // after the magic
    int want;
    const char* message;
  };
  const Case cases[] = {
      {"nothing after the magic", "", kIoError, "): expect command byte\n"},
      {"copy byte without parameters", "\x45", kIoError, "): expect parameter 1 with 1 bytes\n"},
      {"8-byte offset cut short", std::string("\x51\x00\x00", 3), kIoError, "): expect parameter 1 with 8 bytes\n"},
      {"length missing", std::string("\x46\x00\x01", 3), kIoError, "): expect parameter 2 with 2 bytes\n"},
      {"literal length missing", "\x43", kIoError, "): expect parameter 1 with 4 bytes\n"},
      {"reserved 0x55", "\x55", kBadPatch, "): unexpected kind: 3\n"},
      {"reserved 0xff", "\xff", kBadPatch, "): unexpected kind: 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(root.Path("p"), Be32(kDeltaMagic) + c.body);
    std::vector<DeltaCommand> got;
    uint64_t position = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.want, DecodeAll(root.Path("p"), 1048576, &got, &position));
    std::string err = testing::internal::GetCapturedStderr();
    // The log prefix must sit at offset 0 of stderr, so nothing else is printed before it.
    EXPECT_EQ(0u, err.find("api (")) << err;
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
  }
}

TEST(DecodeTest, EveryReservedByteIsRejected) {
  SandboxRoot root;
  for (int byte = 0x55; byte <= 0xFF; ++byte) {
    // The sixteen zero bytes would satisfy any parameter widths, so the failure cannot be a
    // truncation error and can only come from the kind check.
    WriteFile(root.Path("p"), Be32(kDeltaMagic) + std::string(1, static_cast<char>(byte)) + std::string(16, '\0'));
    std::vector<DeltaCommand> got;
    uint64_t position = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(kBadPatch, DecodeAll(root.Path("p"), 64, &got, &position)) << byte;
    (void)testing::internal::GetCapturedStderr();
  }
}

// The magic check reads exactly four bytes, so two bytes give an I/O error. The signature magic is
// refused with its value in hex, and the wording of that message depends on for_merge.
TEST(PatchMagicTest, NamesWhatWasFound) {
  SandboxRoot root;
  struct Case {
    const char* name;
    std::string bytes;
    bool for_merge;
    int want;
    const char* message;
  };
  const Case cases[] = {
      {"short", "rs", false, kIoError, "): fd_bio_read<int>: "},
      {"signature magic applied", Be32(kSignatureMagic), false, kBadPatch, "): invalid patch file (72730136)\n"},
      {"signature magic merged", Be32(kSignatureMagic), true, kBadPatch, "): invalid patch1 (72730136)\n"},
      {"good", Be32(kDeltaMagic), true, kOk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(root.Path("p"), c.bytes);
    XioFile file;
    ASSERT_EQ(0, file.fd_open_read(root.Path("p").c_str()));
    XioStream stream;
    (void)stream.attach(&file, 1048576);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.want, ReadPatchMagic(&stream, c.for_merge));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
  }
}

// A zero byte still adds 31 to both halves, so s1 = s2 = 0x1F and a block of zeros does not sum to
// zero.
TEST(WeakSumTest, SingleZeroByte) { EXPECT_EQ(0x001F001Fu, WeakSum(reinterpret_cast<const uint8_t*>("\0"), 1)); }

TEST(WeakSumTest, KnownBlocks) {
  // s1 = 97+98+99 + 3*31 = 387; s2 = 3*128 + 2*129 + 130 = 772.
  EXPECT_EQ((772u << 16) | 387u, WeakSum(reinterpret_cast<const uint8_t*>("abc"), 3));
  // 70000 bytes of 0xff: s1 = 70000*286 mod 2^16, s2 = 286*70000*70001/2 mod 2^16.
  std::string ff(70000, '\xff');
  // Each 0xFF byte adds 255+31 = 286 to s1. s2 adds up the running s1 after every byte,
  // 286·(1+…+70000). At this size both halves wrap at 2^16.
  uint64_t s1 = 70000ull * 286 % 65536, s2 = 286ull * 70000 * 70001 / 2 % 65536;
  EXPECT_EQ(static_cast<uint32_t>(s2 << 16 | s1), WeakSum(reinterpret_cast<const uint8_t*>(ff.data()), ff.size()));
}

// The window is rolled one byte at a time and must equal a fresh WeakSum at every step. Extend
// must reach the same sum from any split, including 0 (an empty start) and 700 (nothing left to
// add).
TEST(WeakSumTest, RollingAndExtendingEqualTheSumFromScratch) {
  const std::string data = RandomBytes(3000, 5);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
  const uint32_t n = 700;
  RollingSum r = RollingSum::Of(p, n);
  for (size_t i = 0; i + n < data.size(); ++i) {
    r.RollOut(p[i]);
    r.RollIn(p[i + n]);
    ASSERT_EQ(WeakSum(p + i + 1, n), r.Weak()) << i;
  }
  for (size_t split : {0, 1, 2, 3, 7, 699, 700}) {
    RollingSum e = RollingSum::Of(p, split);
    e.Extend(p + split, n - split);
    EXPECT_EQ(WeakSum(p, n), e.Weak()) << split;
    EXPECT_EQ(n, e.length);
  }
}

// Bounds are inclusive, and 0 takes the first row. Every size above the last bound, up to
// UINT64_MAX, takes the fixed largest block.
TEST(SignatureBlockLengthTest, RowsAndBounds) {
  struct Case {
    uint64_t size;
    uint32_t want;
  };
  const Case cases[] = {{0, 128},           {524288, 128},           {524289, 512},
                        {2097152, 512},     {2097153, 2048},         {8388608, 2048},
                        {33554432, 8192},   {134217728, 32768},      {536870912, 131072},
                        {2147483648, 524288}, {2147483649, 2097152}, {8589934592ull, 2097152},
                        {8589934593ull, 8388608}, {UINT64_MAX, 8388608}};
  for (const Case& c : cases) EXPECT_EQ(c.want, SignatureBlockLength(c.size)) << c.size;
}

// The checks follow a fixed order: a bad magic is reported before the bad sizes after it, and a
// block size of 0 before a hash size of 0. A header one byte short of 12 fails without any
// message.
TEST(SignatureHeaderTest, ChecksMagicThenBlockThenStrongLength) {
  SandboxRoot root;
  struct Case {
    const char* name;
    std::string bytes;
    int want;
    const char* message;
  };
  const Case cases[] = {
      {"well formed", Be32(kSignatureMagic) + Be32(2048) + Be32(8), 0, ""},
      {"strong 16", Be32(kSignatureMagic) + Be32(1) + Be32(16), 0, ""},
      {"one byte short", (Be32(kSignatureMagic) + Be32(2048) + Be32(8)).substr(0, 11), -1, ""},
      {"delta magic, also bad sizes", Be32(kDeltaMagic) + Be32(0) + Be32(0), -1, "): invalid signature header\n"},
      {"block 0 and strong 0", Be32(kSignatureMagic) + Be32(0) + Be32(0), -1, "): invalid signature block size\n"},
      {"strong 0", Be32(kSignatureMagic) + Be32(2048) + Be32(0), -1, "): invalid signature hash size\n"},
      {"strong 17", Be32(kSignatureMagic) + Be32(2048) + Be32(17), -1, "): invalid signature hash size\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(root.Path("s"), c.bytes);
    Signature sig;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.want, LoadSignature(&sig, root.Path("s")));
    std::string err = testing::internal::GetCapturedStderr();
    if (*c.message) {
      EXPECT_EQ(0u, err.find("api (")) << err;
      EXPECT_NE(std::string::npos, err.find(c.message)) << err;
    } else {
      EXPECT_EQ("", err);
    }
  }
}

// The header sets 16-byte blocks and 4-byte strong sums, so each entry is 8 bytes. The trailing
// "xyz" cannot form an entry, so the count is 6. Find must list every block with a given weak sum
// in block order, and none for the absent sums 8 and 0.
TEST(SignatureIndexTest, FindsEveryBlockWithAWeakSumAndIgnoresAPartialEntry) {
  SandboxRoot root;
  // Blocks 0, 2 and 5 share a weak sum; block 3 another; a partial entry follows.
  auto entry = [](uint32_t weak, char tag) { return Be32(weak) + std::string(4, tag); };
  std::string sig = Be32(kSignatureMagic) + Be32(16) + Be32(4) + entry(7, 'a') + entry(9, 'b') + entry(7, 'c') +
                    entry(0xFFFFFFFF, 'd') + entry(1, 'e') + entry(7, 'f') + "xyz";
  WriteFile(root.Path("s"), sig);
  Signature s;
  ASSERT_EQ(0, LoadSignature(&s, root.Path("s")));
  EXPECT_EQ(6u, s.entry_count);
  struct Case {
    uint32_t weak;
    std::vector<uint32_t> blocks;
  };
  const Case cases[] = {{7, {0, 2, 5}}, {9, {1}}, {0xFFFFFFFF, {3}}, {1, {4}}, {8, {}}, {0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weak);
    const SignatureIndex::Pair *b, *e;
    s.index.Find(c.weak, &b, &e);
    std::vector<uint32_t> got;
    for (; b != e; ++b) got.push_back(b->block);
    EXPECT_EQ(c.blocks, got);
  }
  // Strong(2) points at block 2's strong sum, whose bytes are all 'c'.
  EXPECT_EQ('c', static_cast<char>(*s.Strong(2)));
}

TEST(Md4Test, KnownDigests) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {{"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
                        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
                        {"message digest", "d9130a8164549fe818874806e1c7014b"}};
  // One Md4 object serves all cases, so each Digest call must start from a fresh state.
  Md4 md4;
  ASSERT_TRUE(md4.ok());
  for (const Case& c : cases) {
    uint8_t d[16];
    ASSERT_TRUE(md4.Digest(c.input.data(), c.input.size(), d));
    EXPECT_EQ(c.hex, HexDigest(d)) << c.input;
  }
}

// Patches in these tests carry offsets past 2^32, so 64-bit file offsets and an 8-byte off_t are
// required.
TEST(LargeFileTest, FileOffsetsAreSixtyFourBitOnEveryTarget) {
#if defined(_FILE_OFFSET_BITS)
  EXPECT_EQ(64, _FILE_OFFSET_BITS);
#else
  ADD_FAILURE() << "built without _FILE_OFFSET_BITS=64: a 32-bit target would cut offsets";
#endif
  EXPECT_EQ(8u, sizeof(off_t));
}

}  // namespace
}  // namespace delta
