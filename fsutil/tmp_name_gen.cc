#include "fsutil/tmp_name_gen.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

std::mutex TmpNameGen::m_lock;
bool TmpNameGen::m_seeded = false;
std::array<uint8_t, 256> TmpNameGen::m_state;

namespace {
constexpr int kOutputBytes = 6;  // 48 bits, eight characters of six bits
}  // namespace

// The RC4 key schedule over a 256-byte key made of the clock's seconds and
// microseconds; the rest of the key is zero.
void TmpNameGen::Seed() {
  std::array<uint8_t, 256> key{};
  struct timeval now;
  gettimeofday(&now, nullptr);
  const int n = std::snprintf(reinterpret_cast<char*>(key.data()), key.size(), "%lu-%lu",
                              static_cast<unsigned long>(now.tv_sec), static_cast<unsigned long>(now.tv_usec));
  if (n <= 0) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (uint8_t& b : key) b = static_cast<uint8_t>(std::rand());
  }
  for (int i = 0; i < 256; ++i) m_state[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + m_state[i] + key[i]);
    std::swap(m_state[i], m_state[j]);
  }
  m_seeded = true;
}

std::string TmpNameGen::NextName() {
  uint8_t bytes[kOutputBytes];
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_seeded) Seed();
    // Each name runs the output step from i = j = 0; the permutation itself
    // carries over from name to name.
    uint8_t i = 0;
    uint8_t j = 0;
    for (uint8_t& b : bytes) {
      i = static_cast<uint8_t>(i + 1);
      j = static_cast<uint8_t>(j + m_state[i]);
      std::swap(m_state[i], m_state[j]);
      b = m_state[static_cast<uint8_t>(m_state[i] + m_state[j])];
    }
  }
  std::string name(kNameLength, '\0');
  uint64_t bits = 0;
  for (uint8_t b : bytes) bits = (bits << 8) | b;
  for (size_t k = 0; k < kNameLength; ++k) {
    name[k] = kAlphabet[(bits >> (6 * (kNameLength - 1 - k))) & 0x3f];
  }
  return name;
}
