// Fresh temporary names: eight characters drawn from one process-wide RC4
// state that is keyed from the clock on first use.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

class TmpNameGen {
 public:
  static constexpr size_t kNameLength = 8;
  // The 64 characters a name is made of, six bits each.
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";

  // The next name. Thread-safe.
  static std::string NextName();

  // Serialises the state, including its creation on first use.
  static std::mutex m_lock;

 private:
  static void Seed();
  static bool m_seeded;
  static std::array<uint8_t, 256> m_state;
};
