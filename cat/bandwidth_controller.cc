/*
 * Paces buffered transfers to the byte rates of a borrowed RateSource. Before a transfer, the
 * caller asks for an allowance, capped at one second's worth of bytes. After it, the controller
 * sleeps for however long the transfer should have taken at that rate beyond the time since the
 * last stamp, at most one second. It then reports the bytes to the source and stamps the clock
 * again. The clock and sleeper can be injected.
 */
#include "cat/bandwidth_controller.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "cat/buffered_io_base.h"

namespace cat {
namespace {

constexpr int64_t kMaxPauseMicros = 1000000;

void SleepMicros(int64_t us) {
  timespec left{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  // When a signal cuts the sleep short, it resumes with the time left.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

size_t Allowance(size_t wanted, int64_t rate) {
  if (rate <= 0) return wanted;
  return static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(wanted), rate));
}

}  // namespace

BandwidthController::BandwidthController() : BandwidthController(MonotonicMicros, SleepMicros) {}

BandwidthController::BandwidthController(Clock clock, Sleeper sleeper)
    : m_clock(std::move(clock)), m_sleeper(std::move(sleeper)) {}

void BandwidthController::SetRateSource(RateSource* source) {
  m_source = source;
  m_last_us = m_clock();
}

size_t BandwidthController::WriteAllowance(size_t wanted) {
  return m_source == nullptr ? wanted : Allowance(wanted, m_source->WriteRate());
}

size_t BandwidthController::ReadAllowance(size_t wanted) {
  return m_source == nullptr ? wanted : Allowance(wanted, m_source->ReadRate());
}

void BandwidthController::AfterWrite(size_t bytes) {
  if (m_source == nullptr) return;
  int64_t rate = m_source->WriteRate();
  if (rate <= 0) return;
  Pace(bytes, rate);
  m_source->AfterWrite(static_cast<int64_t>(bytes));
  // Stamped after the pause, so the next transfer is measured from the pause's end.
  m_last_us = m_clock();
}

void BandwidthController::AfterRead(size_t bytes) {
  if (m_source == nullptr) return;
  int64_t rate = m_source->ReadRate();
  if (rate <= 0) return;
  Pace(bytes, rate);
  m_source->AfterRead(static_cast<int64_t>(bytes));
  m_last_us = m_clock();
}

void BandwidthController::Pace(size_t bytes, int64_t rate) {
  // No stamp has been taken yet, so there is no pause.
  if (m_last_us < 0) return;
  // For example, 500 bytes at 1000 per second are expected to take 500000 µs.
  const int64_t expected = static_cast<int64_t>(bytes) * 1000000 / rate;
  const int64_t elapsed = m_clock() - m_last_us;
  if (elapsed >= expected) return;
  m_sleeper(std::min(expected - elapsed, kMaxPauseMicros));
}

}  // namespace cat
