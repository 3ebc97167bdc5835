/*
 * Table tests of the strict readers of request input: ParseId on text, JsonId on JSON values, and
 * ParseListenAddress with IsLoopback on listen addresses.
 */
#include "web/request_ids.h"

#include <gtest/gtest.h>

#include "web/listen_address.h"

namespace {

TEST(RequestIdsTest, ParseIdTakesOnlyPlainDecimalsWithin64Bits) {
  struct Case { const char* text; bool ok; uint64_t want; };
  // 2^64-1 is the largest value taken; one more, or twenty nines, fails the overflow check, while
  // 21 digits are refused by length before any digit is read.
  const Case cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"007", true, 7},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"000000000000000000001", false, 0},  // 21 digits
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"1/../2", false, 0},
      {"%31", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The id starts at a sentinel, so each refused case also shows that *id is left unchanged.
    uint64_t id = 12345;
    EXPECT_EQ(c.ok, web::ParseId(c.text, &id));
    EXPECT_EQ(c.ok ? c.want : 12345u, id);
  }
}

TEST(RequestIdsTest, JsonIdTakesOnlyWholeNonNegativeNumbers) {
  struct Case { Json::Value value; bool ok; uint64_t want; };
  // 3.0 counts because its value is integral. 3.5, -1 and 1e30 (beyond 64 bits) are refused, as
  // are the string "7", true, null and an array.
  const Case cases[] = {
      {Json::Value(Json::UInt64(7)), true, 7},
      {Json::Value(Json::UInt64(UINT64_MAX)), true, UINT64_MAX},
      {Json::Value(0), true, 0},
      {Json::Value(3.0), true, 3},
      {Json::Value(3.5), false, 0},
      {Json::Value(-1), false, 0},
      {Json::Value(1e30), false, 0},
      {Json::Value("7"), false, 0},
      {Json::Value(true), false, 0},
      {Json::Value(), false, 0},
      {Json::Value(Json::arrayValue), false, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A Json::Value cannot name its case, so the index identifies a failing one.
    SCOPED_TRACE(i);
    uint64_t id = 99;
    EXPECT_EQ(cases[i].ok, web::JsonId(cases[i].value, &id));
    EXPECT_EQ(cases[i].ok ? cases[i].want : 99u, id);
  }
}

TEST(ListenAddressTest, NumericAddressesAndTheirLoopbackness) {
  struct Case { const char* text; bool ok; const char* host; int port; bool loopback; };
  const Case cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080, true},
      {"127.1.2.3:1", true, "127.1.2.3", 1, true},
      {"localhost:0", true, "127.0.0.1", 0, true},
      {"0.0.0.0:443", true, "0.0.0.0", 443, false},
      {"192.168.1.10:8443", true, "192.168.1.10", 8443, false},
      {"[::1]:8080", true, "::1", 8080, true},
      {"[::]:8080", true, "::", 8080, false},
      {"[::ffff:127.0.0.1]:80", true, "::ffff:127.0.0.1", 80, true},
      {"[fe80::1]:80", true, "fe80::1", 80, false},
      {"127.0.0.1:65536", false, "", 0, false},
      {"127.0.0.1:", false, "", 0, false},
      {"127.0.0.1", false, "", 0, false},
      {"example.org:80", false, "", 0, false},
      {"::1:8080", false, "", 0, false},
      {"[::1:8080", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    web::ListenAddress address;
    // ASSERT_EQ ends the whole test at the first case whose parse result differs.
    ASSERT_EQ(c.ok, web::ParseListenAddress(c.text, &address));
    if (!c.ok) continue;
    EXPECT_EQ(c.host, address.host);
    EXPECT_EQ(c.port, address.port);
    EXPECT_EQ(c.loopback, web::IsLoopback(address.host));
  }
}

}  // namespace
