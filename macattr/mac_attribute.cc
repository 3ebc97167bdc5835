// The in-memory Mac metadata types.
#include "macattr/mac_attribute.h"

#include <algorithm>
#include <cstring>
#include <new>

ByteBuffer::ByteBuffer(uint32_t capacity)
    : m_capacity(capacity == 0 ? 32 : capacity), m_bytes(new (std::nothrow) uint8_t[m_capacity]()) {
  // If allocation fails, the capacity becomes 0, so any nonzero Assign exceeds it and allocates an
  // array of exactly the needed size.
  if (!m_bytes) m_capacity = 0;  // the first Assign allocates
}

int ByteBuffer::Assign(const void* bytes, size_t n) {
  // The size is reset first, so every -1 return below leaves the content empty.
  m_size = 0;
  if (n == 0) return 0;
  if (n > UINT32_MAX) return -1;
  // Only a larger content grows the array, to exactly n bytes: 40 bytes into capacity 32 gives
  // capacity 40.
  if (n > m_capacity) {
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[n]);
    if (!grown) return -1;
    m_bytes = std::move(grown);
    m_capacity = static_cast<uint32_t>(n);
  }
  std::memcpy(m_bytes.get(), bytes, n);
  m_size = static_cast<uint32_t>(n);
  return 0;
}

FinderInfo::FinderInfo() : m_buffer(kSize) {
  const uint8_t zeros[kSize] = {};
  (void)m_buffer.Assign(zeros, kSize);  // fits the capacity; nothing to allocate
}

int FinderInfo::Set(const void* bytes, size_t n) {
  if (n != kSize) return -1;
  return m_buffer.Assign(bytes, n);
}

bool FinderInfo::IsEmpty() const {
  const uint8_t* p = m_buffer.data();
  // A null array means allocation failed in the constructor, and that counts as empty.
  return p == nullptr || std::all_of(p, p + m_buffer.size(), [](uint8_t b) { return b == 0; });
}

int ExtendedAttribute::SetValue(const void* bytes, size_t n) {
  if (n == 0) {
    m_value.clear();
    return 0;
  }
  const auto* first = static_cast<const uint8_t*>(bytes);
  try {
    // Growth builds a separate vector and swaps it in, so a throw leaves the old value intact.
    // Within capacity, assign does not allocate.
    if (n > m_value.capacity()) {
      std::vector<uint8_t> grown(first, first + n);  // exactly n bytes
      m_value.swap(grown);
    } else {
      m_value.assign(first, first + n);
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int ExtendedAttribute::CopyFrom(const ExtendedAttribute& other) {
  if (this == &other) return 0;
  if (!other.m_name.empty()) m_name = other.m_name;
  return SetValue(other.m_value.data(), other.m_value.size());
}

int MacAttribute::AddOrReplace(const ExtendedAttribute& attribute) {
  for (ExtendedAttribute& existing : m_attributes) {
    if (existing.name() == attribute.name()) return existing.CopyFrom(attribute);
  }
  try {
    // A default element is appended first and then filled by CopyFrom. If the copy fails, it is
    // popped, leaving the list as before.
    m_attributes.emplace_back();
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (m_attributes.back().CopyFrom(attribute) < 0) {
    m_attributes.pop_back();
    return -1;
  }
  m_attributes.back().set_name(attribute.name());
  return 0;
}

void MacAttribute::Remove(const std::string& name) {
  auto found = std::find_if(m_attributes.begin(), m_attributes.end(),
                            [&](const ExtendedAttribute& a) { return a.name() == name; });
  // AddOrReplace replaces on a name match, so its appends never duplicate a name. Only the first
  // match is erased.
  if (found != m_attributes.end()) m_attributes.erase(found);
}

bool MacAttribute::IsEmpty() const {
  return m_attributes.empty() && m_finder_info.IsEmpty() && m_resource_fork.IsEmpty();
}
