// Tests of PObject's kinds, forgiving accessors, copies and the buffer rule.
#include "messaging/pobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

TEST(PObjectTest, ReadingTheWrongKindGivesTheSharedEmptyValue) {
  PObject map;
  map["a"] = PObject(1u);
  EXPECT_EQ(&PObject::empty_array, &map.AsArray());
  EXPECT_EQ(1u, map.AsMap().size());  // the map is left as it was
  PObject integer(uint64_t{7});
  EXPECT_EQ(&PObject::empty_map, &integer.AsMap());
  EXPECT_EQ(&PObject::empty_binary, &integer.AsBinary());
  EXPECT_EQ(&PObject::empty_binary_ex, &integer.AsBinaryEx());
  EXPECT_EQ(&PObject::empty_buffer, &integer.AsBuffer());
  // std::as_const selects the const operator[], which returns empty_object instead of turning the
  // integer into a map.
  EXPECT_EQ(&PObject::empty_object, &std::as_const(integer)["missing"]);
  EXPECT_TRUE(integer.IsInteger());
  EXPECT_EQ(0u, PObject("text").AsUInt64());
}

TEST(PObjectTest, IntegerReadings) {
  struct Case {
    const char* name;
    PObject value;
    uint64_t u64;
    const char* text;
    int16_t i16;
    uint8_t u8;
    int8_t i8;
  };
  // The expected values trace the casts: int8_t -2 widens through int64_t to UINT64_MAX - 1, whose
  // low 32 bits print as 4294967294; 0x1ff stays 511 in 16 bits but truncates to 0xff, which is -1
  // as int8_t.
  const Case cases[] = {
      {"2^32 prints its low 32 bits", PObject(uint64_t{1} << 32), uint64_t{1} << 32, "0", 0, 0, 0},
      {"signed -1 is sign-extended", PObject(int32_t{-1}), UINT64_MAX, "4294967295", -1, 255, -1},
      {"signed 8-bit -2", PObject(int8_t{-2}), UINT64_MAX - 1, "4294967294", -2, 254, -2},
      {"0x1ff truncates", PObject(uint32_t{0x1ff}), 0x1ff, "511", 0x1ff, 0xff, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.value.IsInteger());
    EXPECT_EQ(c.u64, c.value.AsUInt64());
    EXPECT_EQ(c.text, c.value.AsString());
    EXPECT_EQ(c.i16, c.value.AsInt16());
    EXPECT_EQ(c.u8, c.value.AsUInt8());
    EXPECT_EQ(c.i8, c.value.AsInt8());
  }
}

TEST(PObjectTest, EmptinessAndBooleanByKind) {
  PObject::binary_type bin;
  PObject with_path_bin;
  with_path_bin.MutableBinary().path = "/x";
  PObject::buffer_type buf;
  buf.Assign("ab", 2);
  struct Case {
    const char* name;
    PObject value;
    bool empty;
    bool as_bool;
  };
  const Case cases[] = {
      {"null", PObject(), true, false},
      {"integer 0", PObject(0u), false, false},
      {"integer 5", PObject(5u), false, true},
      {"empty string", PObject(""), true, false},
      {"string", PObject("x"), false, true},
      {"binary without path", PObject(bin), true, false},
      {"binary with path", with_path_bin, false, true},
      {"empty buffer", PObject(PObject::buffer_type()), true, false},
      {"buffer", PObject(buf), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.empty, c.value.IsEmpty());
    EXPECT_EQ(c.as_bool, c.value.AsBool());
  }
  PObject map;
  map.MutableMap();
  // MutableMap alone turns the null value into an empty map; indexing a missing key then adds a
  // null entry, which makes the map non-empty.
  EXPECT_TRUE(map.IsEmpty());
  map["k"];
  EXPECT_FALSE(map.IsEmpty());
}

TEST(PObjectTest, KeyIndexTurnsAnIntegerIntoAMapWithANullEntry) {
  PObject value(uint64_t{42});
  // The integer payload is discarded when the key index turns the value into a map.
  PObject& entry = value["key"];
  EXPECT_TRUE(entry.IsNull());
  ASSERT_TRUE(value.IsMap());
  EXPECT_EQ(1u, value.size());
  EXPECT_TRUE(value.HasKey("key"));
  EXPECT_EQ("{\"key\": null}", value.ToString());
}

TEST(PObjectTest, CopiesAreDeep) {
  PObject original;
  original["list"].Append(PObject("a"));
  // Appending to the copy's list must leave the original's list with one element, showing that
  // arrays nested in maps are copied too.
  PObject copy = original;
  copy["list"].Append(PObject("b"));
  EXPECT_EQ(1u, original["list"].size());
  EXPECT_EQ(2u, copy["list"].size());
  // Assigning a value from inside itself must not read freed memory.
  original = original["list"];
  EXPECT_EQ("[\"a\"]", original.ToString());
}

TEST(PObjectTest, PositionalAccess) {
  PObject array;
  array.Append(PObject(1u));
  array.Append(PObject("two"));
  EXPECT_EQ("two", std::as_const(array)[1].AsString());
  EXPECT_EQ(&PObject::empty_object, &std::as_const(array)[2]);
  // The non-const positional index throws on an array, since only map entries can be written by
  // position.
  EXPECT_THROW(array[size_t{0}], std::out_of_range);

  PObject map;
  map["b"] = PObject(2u);
  map["a"] = PObject(1u);
  // Key order puts "a" before "b" although "b" was inserted first, so index 0 is "a" and index 1
  // is "b".
  EXPECT_EQ(1u, std::as_const(map)[0].AsUInt64());  // key order
  map[size_t{1}] = PObject("x");
  EXPECT_EQ("x", map["b"].AsString());
  try {
    PObject(3u)[size_t{0}];
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ("out_of_range: PObject::operator[]", e.what());
  }
  EXPECT_THROW(map[size_t{2}], std::out_of_range);
}

TEST(PObjectTest, BufferResizeKeepsTheBlockDownToHalfItsCapacity) {
  PObject::buffer_type buffer;
  // Traced: 100 allocates 100 bytes; 60 keeps the block (120 >= 100); 40 reallocates to 40 (80 <
  // 100); Assign of 3 reallocates to 3 (6 < 40).
  buffer.Resize(100);
  const uint8_t* block = buffer.data();
  buffer.Resize(60);
  EXPECT_EQ(block, buffer.data());
  EXPECT_EQ(100u, buffer.capacity());
  EXPECT_EQ(60u, buffer.size());
  buffer.Resize(40);
  EXPECT_EQ(40u, buffer.capacity());
  EXPECT_EQ(40u, buffer.size());
  buffer.Assign("xyz", 3);
  EXPECT_EQ(3u, buffer.capacity());
  EXPECT_EQ(0, std::memcmp("xyz", buffer.data(), 3));
}

TEST(PObjectTest, DebugText) {
  PObject map;
  map["s"] = PObject("v");
  map["n"] = PObject(3u);
  map["a"].Append(PObject());
  map["a"].Append(PObject("x"));
  // Entries appear in key order a, n, s, whatever order they were inserted in.
  EXPECT_EQ("{\"a\": [null, \"x\"], \"n\": 3, \"s\": \"v\"}", map.ToString());
  PObject::binary_ex_type ex;
  // The path does not exist, so stat fails and data_length prints 0.
  ex.path = "/nonexistent";
  ex.length = 5;
  ex.hash_algo = "md4";
  EXPECT_EQ(
      "path:\"/nonexistent\", offset:0, length:5, send_hash:\"\", recv_hash:\"\", hash_algo:\"md4\", data_length:0",
      ex.DebugText());
}

TEST(PObjectTest, MutableAccessChangesTheKindAndSwapExchanges) {
  PObject a("text");
  a.MutableBuffer().Assign("q", 1);
  EXPECT_TRUE(a.IsBuffer());
  PObject b(9u);
  a.Swap(b);
  EXPECT_EQ(9u, a.AsUInt64());
  EXPECT_EQ(1u, b.AsBuffer().size());
  // Null is neither a scalar nor a container, while a binary_ex value counts as a container.
  EXPECT_TRUE(PObject().IsScalar() == false);
  EXPECT_TRUE(b.IsScalar());
  PObject ex;
  ex.MutableBinaryEx();
  EXPECT_TRUE(ex.IsContainer());
}

}  // namespace
