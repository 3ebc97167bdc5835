// EncIOController: lets the IO objects of a stored-file copy stop when the
// caller's cancel flag is raised; it never throttles.
#pragma once

#include <cstdint>

#include "cat/buffered_io_controller.h"

class EncIOController : public cat::BufferedIOController {
 public:
  // `cancel` (not owned) may be null: then the copy never stops early.
  explicit EncIOController(const int32_t* cancel) : m_cancel(cancel) {}

  bool ShouldStop() override { return m_cancel != nullptr && __atomic_load_n(m_cancel, __ATOMIC_RELAXED) != 0; }
  size_t WriteAllowance(size_t wanted) override { return wanted; }
  size_t ReadAllowance(size_t wanted) override { return wanted; }
  void AfterWrite(size_t) override {}
  void AfterRead(size_t) override {}

 private:
  const int32_t* m_cancel;
};
