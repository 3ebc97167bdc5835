// cat::BandwidthController: throttles a buffered IO object to the byte
// rates that a RateSource gives, pausing after each transfer for at most
// one second.
#pragma once

#include <cstdint>
#include <functional>

#include "cat/buffered_io_controller.h"

namespace cat {

// Supplied by the user of a bandwidth controller.
class RateSource {
 public:
  virtual ~RateSource() = default;
  // Bytes per second; 0 means unlimited.
  [[nodiscard]] virtual int64_t ReadRate() = 0;
  [[nodiscard]] virtual int64_t WriteRate() = 0;
  // Called after each throttled transfer with its byte count.
  virtual void AfterRead(int64_t bytes) = 0;
  virtual void AfterWrite(int64_t bytes) = 0;
};

class BandwidthController : public BufferedIOController {
 public:
  using Clock = std::function<int64_t()>;          // microseconds
  using Sleeper = std::function<void(int64_t)>;    // sleeps microseconds

  // The monotonic clock and a real sleep by default.
  BandwidthController();
  BandwidthController(Clock clock, Sleeper sleeper);

  // Borrows `source` (null turns throttling off) and stamps the time.
  void SetRateSource(RateSource* source);

  bool ShouldStop() override { return false; }
  size_t WriteAllowance(size_t wanted) override;
  size_t ReadAllowance(size_t wanted) override;
  void AfterWrite(size_t bytes) override;
  void AfterRead(size_t bytes) override;

 private:
  // Sleeps as long as `bytes` at `rate` should have taken beyond the time
  // since the last transfer, at most one second.
  void Pace(size_t bytes, int64_t rate);

  Clock m_clock;
  Sleeper m_sleeper;
  RateSource* m_source = nullptr;
  int64_t m_last_us = -1;
};

}  // namespace cat
