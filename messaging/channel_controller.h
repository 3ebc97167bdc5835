// ChannelController: what a channel's buffered IO asks before and after each
// transfer. It throttles through a bandwidth controller and stops every
// transfer once the channel's deadline has passed.
#pragma once

#include <cstdint>

#include "cat/bandwidth_controller.h"

class ChannelController : public cat::BufferedIOController {
 public:
  // Borrows `source` (null turns throttling off).
  void SetRateSource(cat::RateSource* source) { m_bandwidth.SetRateSource(source); }
  // Transfers stop (kIOStopped) once the monotonic clock reaches
  // `deadline_us` (cat::MonotonicMicros); 0 means no deadline. The buffered
  // IO asks between waits, so a transfer ends within a few seconds after.
  void SetDeadline(int64_t deadline_us) { m_deadline_us = deadline_us; }
  [[nodiscard]] bool IsPastDeadline() const;

  bool ShouldStop() override { return IsPastDeadline(); }
  size_t WriteAllowance(size_t wanted) override { return m_bandwidth.WriteAllowance(wanted); }
  size_t ReadAllowance(size_t wanted) override { return m_bandwidth.ReadAllowance(wanted); }
  void AfterWrite(size_t bytes) override { m_bandwidth.AfterWrite(bytes); }
  void AfterRead(size_t bytes) override { m_bandwidth.AfterRead(bytes); }

 private:
  cat::BandwidthController m_bandwidth;
  int64_t m_deadline_us = 0;
};
