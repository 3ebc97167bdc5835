// A file's Mac metadata in memory: its extended attributes in order, its 32
// bytes of Finder information and its resource fork.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A byte array with a capacity that only grows when a larger content arrives.
class ByteBuffer {
 public:
  // A capacity of 0 means 32.
  explicit ByteBuffer(uint32_t capacity = 0);

  // Replaces the content by `n` bytes. The array is replaced by one of exactly
  // `n` bytes when `n` exceeds the capacity. Returns 0, or -1 when that
  // allocation fails (the content is then empty).
  [[nodiscard]] int Assign(const void* bytes, size_t n);
  // Empties the content and keeps the array.
  void Clear() { m_size = 0; }

  uint32_t capacity() const { return m_capacity; }
  uint32_t size() const { return m_size; }
  const uint8_t* data() const { return m_bytes.get(); }

 private:
  uint32_t m_capacity;
  uint32_t m_size = 0;
  std::unique_ptr<uint8_t[]> m_bytes;
};

// Exactly 32 bytes; all zero means "no Finder information".
class FinderInfo {
 public:
  static constexpr size_t kSize = 32;
  FinderInfo();

  // Accepts exactly 32 bytes; any other length leaves the content unchanged
  // and returns -1.
  [[nodiscard]] int Set(const void* bytes, size_t n);
  bool IsEmpty() const;
  const uint8_t* data() const { return m_buffer.data(); }

 private:
  ByteBuffer m_buffer;
};

class ResourceFork {
 public:
  ResourceFork() : m_buffer(1024) {}

  // Returns 0, or -1 when the storage could not be allocated (then empty).
  [[nodiscard]] int Set(const void* bytes, size_t n) { return m_buffer.Assign(bytes, n); }
  void Clear() { m_buffer.Clear(); }
  bool IsEmpty() const { return m_buffer.size() == 0; }
  uint32_t size() const { return m_buffer.size(); }
  const uint8_t* data() const { return m_buffer.data(); }

 private:
  ByteBuffer m_buffer;
};

// One named extended attribute and its value.
class ExtendedAttribute {
 public:
  ExtendedAttribute() = default;
  explicit ExtendedAttribute(std::string name) : m_name(std::move(name)) {}

  // Replaces the value. Returns 0, or -1 when the storage could not grow; the
  // old value is then kept.
  [[nodiscard]] int SetValue(const void* bytes, size_t n);
  // Takes the other attribute's value, and its name unless that is empty.
  [[nodiscard]] int CopyFrom(const ExtendedAttribute& other);

  const std::string& name() const { return m_name; }
  void set_name(std::string name) { m_name = std::move(name); }
  const std::vector<uint8_t>& value() const { return m_value; }
  size_t size() const { return m_value.size(); }

 private:
  std::string m_name;
  std::vector<uint8_t> m_value;
};

using AttributeList = std::vector<ExtendedAttribute>;

class MacAttribute {
 public:
  size_t Count() const { return m_attributes.size(); }
  // Replaces the value of the attribute with the same name in place, or
  // appends a copy at the end. Returns 0, or -1 when memory ran out.
  [[nodiscard]] int AddOrReplace(const ExtendedAttribute& attribute);
  // Removes the first attribute called `name`, if any.
  void Remove(const std::string& name);
  void ClearResourceFork() { m_resource_fork.Clear(); }
  // No attribute, Finder information all zero and no resource fork bytes.
  bool IsEmpty() const;

  AttributeList& attributes() { return m_attributes; }
  const AttributeList& attributes() const { return m_attributes; }
  FinderInfo& finder_info() { return m_finder_info; }
  const FinderInfo& finder_info() const { return m_finder_info; }
  ResourceFork& resource_fork() { return m_resource_fork; }
  const ResourceFork& resource_fork() const { return m_resource_fork; }

 private:
  AttributeList m_attributes;
  FinderInfo m_finder_info;
  ResourceFork m_resource_fork;
};
