/*
 * Checks the pacing arithmetic with a fake clock that only the test and the sleeper move, so every
 * pause is an exact number. The pause is what the rate demands beyond the elapsed time, capped at
 * one second. The next transfer is measured from the end of the pause. Allowances and hooks follow
 * the rate.
 */
#include "cat/bandwidth_controller.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class FixedRates : public cat::RateSource {
 public:
  FixedRates(int64_t read, int64_t write) : m_read(read), m_write(write) {}
  int64_t ReadRate() override { return m_read; }
  int64_t WriteRate() override { return m_write; }
  void AfterRead(int64_t bytes) override { read_hooks.push_back(bytes); }
  void AfterWrite(int64_t bytes) override { write_hooks.push_back(bytes); }
  std::vector<int64_t> read_hooks;
  std::vector<int64_t> write_hooks;

 private:
  int64_t m_read;
  int64_t m_write;
};

// A clock that the test moves and a sleeper that records and advances it.
struct FakeTime {
  int64_t now = 1000000;
  std::vector<int64_t> pauses;
  cat::BandwidthController Controller() {
    return cat::BandwidthController([this] { return now; },
                                    [this](int64_t us) {
                                      pauses.push_back(us);
                                      // Moves the fake clock by each pause, as a real sleep would,
                                      // so the controller's stamp after the pause falls at the
                                      // pause's end.
                                      now += us;
                                    });
  }
};

TEST(BandwidthControllerTest, PausesWhatTheRateDemandsAtMostOneSecond) {
  struct Case { const char* name; int64_t rate; size_t bytes; int64_t took_us; std::vector<int64_t> pauses; };
  // In the first case, 500 bytes at 1000/s are expected to take 500000 µs; with 100000 µs already
  // elapsed, the pause is 400000. In the capped case, 5000 bytes are expected to take 5000000 µs,
  // which is cut to 1000000.
  const Case cases[] = {
      {"500 bytes at 1000/s after 100 ms", 1000, 500, 100000, {400000}},
      {"took as long as expected", 1000, 500, 500000, {}},
      {"took longer", 1000, 500, 700000, {}},
      {"5000 bytes at 1000/s capped", 1000, 5000, 0, {1000000}},
      {"unlimited rate", 0, 500, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTime time;
    cat::BandwidthController controller = time.Controller();
    FixedRates rates(c.rate, c.rate);
    controller.SetRateSource(&rates);
    time.now += c.took_us;
    controller.AfterRead(c.bytes);
    EXPECT_EQ(c.pauses, time.pauses);
    // The hook fires only when the rate is nonzero, because an unlimited rate returns before
    // pacing.
    EXPECT_EQ(c.rate == 0 ? std::vector<int64_t>{} : std::vector<int64_t>{static_cast<int64_t>(c.bytes)},
              rates.read_hooks);
  }
}

TEST(BandwidthControllerTest, NextTransferIsMeasuredFromTheEndOfThePause) {
  FakeTime time;
  cat::BandwidthController controller = time.Controller();
  FixedRates rates(0, 2000);
  controller.SetRateSource(&rates);
  controller.AfterWrite(1000);  // 500 ms expected, none elapsed
  time.now += 200000;
  controller.AfterWrite(1000);  // 200 ms of 500 ms elapsed since the pause ended
  // The second pause is the 500000 µs expected minus the 200000 µs the test moved after the first
  // pause ended.
  EXPECT_EQ((std::vector<int64_t>{500000, 300000}), time.pauses);
  EXPECT_EQ((std::vector<int64_t>{1000, 1000}), rates.write_hooks);
  EXPECT_TRUE(rates.read_hooks.empty());
}

TEST(BandwidthControllerTest, AllowanceIsTheRateOrTheWantedSize) {
  FakeTime time;
  cat::BandwidthController controller = time.Controller();
  EXPECT_EQ(9000u, controller.ReadAllowance(9000));  // no source: unlimited
  controller.AfterRead(9000);
  EXPECT_TRUE(time.pauses.empty());
  FixedRates rates(1000, 0);
  controller.SetRateSource(&rates);
  EXPECT_EQ(1000u, controller.ReadAllowance(9000));
  EXPECT_EQ(500u, controller.ReadAllowance(500));
  EXPECT_EQ(9000u, controller.WriteAllowance(9000));
  EXPECT_FALSE(controller.ShouldStop());
}

}  // namespace
