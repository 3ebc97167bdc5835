// PObject: the dynamic value of every message between the package's
// processes, a small tagged value with value semantics and forgiving
// accessors (reading the wrong kind gives an empty value of the asked kind).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ustring.h"

class PObject {
 public:
  // Kind codes.
  static constexpr uint32_t kNull = 0;
  static constexpr uint32_t kArray = 1;
  static constexpr uint32_t kMap = 2;
  static constexpr uint32_t kInteger = 3;
  static constexpr uint32_t kString = 4;
  static constexpr uint32_t kBinary = 5;
  static constexpr uint32_t kBinaryEx = 6;
  static constexpr uint32_t kBuffer = 7;

  using array_type = std::vector<PObject>;
  using map_type = std::map<ustring, PObject>;

  // A byte range of a local file that holds (or receives) a binary value.
  struct binary_type {
    uint64_t offset = 0;
    uint64_t length = 0;
    ustring path;
    void Clear();
    std::string DebugText() const;
  };

  // A binary with the digest its sender computed and the one computed here.
  struct binary_ex_type {
    ustring path;
    uint64_t offset = 0;
    uint64_t length = 0;
    ustring send_hash;
    ustring recv_hash;
    ustring hash_algo;
    std::string DebugText() const;
  };

  // Raw bytes in memory: a used length within a block of `capacity()` bytes.
  class buffer_type {
   public:
    buffer_type() = default;
    buffer_type(const buffer_type& other);
    buffer_type& operator=(const buffer_type& other);
    buffer_type(buffer_type&&) noexcept = default;
    buffer_type& operator=(buffer_type&&) noexcept = default;

    // Sets the used length to n. The block is kept while n <= capacity and
    // 2n >= capacity; otherwise it is reallocated to exactly n bytes.
    void Resize(uint32_t n);
    // Resizes to n, zero-fills the block and copies `bytes` in.
    void Assign(const void* bytes, uint32_t n);
    uint32_t size() const { return m_used; }
    uint32_t capacity() const { return m_capacity; }
    const uint8_t* data() const { return m_data.get(); }
    uint8_t* data() { return m_data.get(); }

   private:
    uint32_t m_used = 0;
    uint32_t m_capacity = 0;
    std::unique_ptr<uint8_t[]> m_data;
  };

  // Shared empty values handed out by accessors of the wrong kind.
  static const PObject empty_object;
  static const map_type empty_map;
  static const array_type empty_array;
  static const binary_type empty_binary;
  static const binary_ex_type empty_binary_ex;
  static const buffer_type empty_buffer;

  PObject() = default;
  PObject(uint8_t v);
  PObject(int8_t v);
  PObject(uint32_t v);
  PObject(int32_t v);
  PObject(uint64_t v);
  PObject(int64_t v);  // sign-extended
  PObject(const char* text);
  PObject(const std::string& text);
  PObject(const buffer_type& v);
  PObject(const binary_type& v);
  PObject(const binary_ex_type& v);
  PObject(const PObject& other);
  PObject(PObject&& other) noexcept;
  PObject& operator=(const PObject& other);
  PObject& operator=(PObject&& other) noexcept;
  ~PObject();

  uint32_t kind() const { return m_kind; }
  bool IsNull() const { return m_kind == kNull; }
  bool IsArray() const { return m_kind == kArray; }
  bool IsMap() const { return m_kind == kMap; }
  bool IsInteger() const { return m_kind == kInteger; }
  bool IsString() const { return m_kind == kString; }
  bool IsBinary() const { return m_kind == kBinary; }
  bool IsBinaryEx() const { return m_kind == kBinaryEx; }
  bool IsBuffer() const { return m_kind == kBuffer; }
  bool IsContainer() const { return IsArray() || IsMap() || IsBinaryEx(); }
  bool IsScalar() const { return IsString() || IsInteger() || IsBinary() || IsBuffer(); }

  // The payload, or the shared empty value when the kind differs.
  const map_type& AsMap() const;
  const array_type& AsArray() const;
  const binary_type& AsBinary() const;
  const binary_ex_type& AsBinaryEx() const;
  const buffer_type& AsBuffer() const;
  // The integer, 0 for any other kind; narrower forms truncate.
  uint64_t AsUInt64() const;
  uint16_t AsUInt16() const { return static_cast<uint16_t>(AsUInt64()); }
  int16_t AsInt16() const { return static_cast<int16_t>(AsUInt64()); }
  uint8_t AsUInt8() const { return static_cast<uint8_t>(AsUInt64()); }
  int8_t AsInt8() const { return static_cast<int8_t>(AsUInt64()); }
  // The string; an integer as its low 32 bits in decimal; otherwise "".
  ustring AsString() const;
  // An integer: non-zero; any other kind: not empty.
  bool AsBool() const;

  // Null always; an integer never; strings, maps, arrays and buffers without
  // content; binaries without a path.
  bool IsEmpty() const;

  bool HasKey(const ustring& key) const;
  // The entry under `key`, or empty_object.
  const PObject& operator[](const ustring& key) const;
  // Turns a non-map into an empty map, inserts a null entry when `key` is
  // missing, and returns the entry.
  PObject& operator[](const ustring& key);
  // An array's element or a map's n-th entry in key order; empty_object when
  // out of range or of another kind.
  const PObject& operator[](size_t index) const;
  // A map's n-th entry in key order. Throws std::out_of_range for any other
  // kind or an index past the end (the library's only exception).
  PObject& operator[](size_t index);
  size_t size() const;

  // Turns a non-array into an empty array first.
  void Append(const PObject& value);
  void Append(PObject&& value);
  void Swap(PObject& other) noexcept;

  // Mutable payloads; the value becomes that kind (empty) when it is not.
  binary_type& MutableBinary();
  binary_ex_type& MutableBinaryEx();
  buffer_type& MutableBuffer();
  map_type& MutableMap();
  array_type& MutableArray();

  // "null", "text" in double quotes, [a, b], {"k": v}; for logs and tests.
  std::string ToString() const;

 private:
  void Release() noexcept;
  void CopyFrom(const PObject& other);
  void Become(uint32_t kind);

  uint32_t m_kind = kNull;
  void* m_payload = nullptr;
};
