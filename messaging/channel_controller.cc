/*
 * A deadline of 0 never passes; any other passes once the monotonic clock reaches it.
 */
#include "messaging/channel_controller.h"

#include "cat/buffered_io_base.h"

bool ChannelController::IsPastDeadline() const {
  return m_deadline_us != 0 && cat::MonotonicMicros() >= m_deadline_us;
}
