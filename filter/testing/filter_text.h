// The writer's text of a record that is known to be writable, for tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "filter/filter_writer.h"

namespace filter {

inline std::string FilterText(const FilterConfig& config) {
  std::string text;
  std::string problem;
  EXPECT_EQ(0, FormatFilterConfig(config, &text, &problem)) << problem;
  return text;
}

}  // namespace filter
