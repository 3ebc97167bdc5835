// The converter object: its header record and its attribute filter.
#include "macattr/file_converter.h"

AppleDoubleConverter::AppleDoubleConverter() : m_filter(std::make_unique<ConvertFilter>()) { m_header.Reset(); }

void AppleDoubleConverter::SetFilter(std::unique_ptr<ConvertFilter> filter) {
  if (filter) m_filter = std::move(filter);
}
