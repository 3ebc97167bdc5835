// PObject payloads live on the heap behind one pointer, chosen by the kind
// code; copying copies the payload.
#include "messaging/pobject.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// Adds double quotes around `s` without escaping anything inside it.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// The As accessors and the const operator[] hand out these shared objects for a wrong kind or
// missing entry, so callers can compare their addresses, as the tests do.
const PObject PObject::empty_object;
const PObject::map_type PObject::empty_map;
const PObject::array_type PObject::empty_array;
const PObject::binary_type PObject::empty_binary;
const PObject::binary_ex_type PObject::empty_binary_ex;
const PObject::buffer_type PObject::empty_buffer;

// After this, a PObject built from the binary counts as empty, since IsEmpty checks only the path.
void PObject::binary_type::Clear() {
  offset = 0;
  length = 0;
  path.clear();
}

std::string PObject::binary_type::DebugText() const {
  char numbers[96];
  // The 96-byte buffer fits both labels and two numbers of up to twenty digits each.
  std::snprintf(numbers, sizeof(numbers), ", offset:%" PRIu64 ", length:%" PRIu64, offset, length);
  return "path:" + Quoted(path) + numbers;
}

std::string PObject::binary_ex_type::DebugText() const {
  struct stat st;
  // The file's size is read with stat at the time of the call; a missing or unreadable file
  // reports data_length 0.
  const uint64_t data_length = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  char numbers[96];
  std::snprintf(numbers, sizeof(numbers), ", offset:%" PRIu64 ", length:%" PRIu64, offset, length);
  char data[48];
  std::snprintf(data, sizeof(data), ", data_length:%" PRIu64, data_length);
  return "path:" + Quoted(path) + numbers + ", send_hash:" + Quoted(send_hash) + ", recv_hash:" +
         Quoted(recv_hash) + ", hash_algo:" + Quoted(hash_algo) + data;
}

// Copying goes through Assign, so a fresh copy's block is exactly the source's used size, not its
// capacity.
PObject::buffer_type::buffer_type(const buffer_type& other) { Assign(other.data(), other.size()); }

PObject::buffer_type& PObject::buffer_type::operator=(const buffer_type& other) {
  if (this != &other) Assign(other.data(), other.size());
  return *this;
}

void PObject::buffer_type::Resize(uint32_t n) {
  // The block is kept while it is big enough and at most twice the new size; the product is taken
  // in 64 bits so 2n cannot overflow. Example: capacity 100 and n 60 keeps it (120 >= 100); n 40
  // reallocates to 40 (80 < 100).
  const bool keep = m_capacity >= n && static_cast<uint64_t>(n) * 2 >= m_capacity;
  if (!keep) {
    std::unique_ptr<uint8_t[]> block(n > 0 ? new uint8_t[n] : nullptr);
    // Only bytes that were in use and still fit are copied; growth past them is left
    // uninitialized, and n 0 leaves a null block with capacity 0.
    if (m_data && n > 0) std::memcpy(block.get(), m_data.get(), std::min(n, m_used));
    m_data = std::move(block);
    m_capacity = n;
  }
  m_used = n;
}

void PObject::buffer_type::Assign(const void* bytes, uint32_t n) {
  Resize(n);
  // The whole block is zeroed first, so bytes past n in a kept larger block read as 0 instead of
  // old data.
  if (m_capacity > 0) std::memset(m_data.get(), 0, m_capacity);
  if (n > 0) std::memcpy(m_data.get(), bytes, n);
  m_used = n;
}

// Narrow forms widen to 64 bits; signed ones go through int64_t, so int32_t -1 is stored as
// UINT64_MAX.
PObject::PObject(uint8_t v) : PObject(static_cast<uint64_t>(v)) {}
PObject::PObject(int8_t v) : PObject(static_cast<int64_t>(v)) {}
PObject::PObject(uint32_t v) : PObject(static_cast<uint64_t>(v)) {}
PObject::PObject(int32_t v) : PObject(static_cast<int64_t>(v)) {}
PObject::PObject(uint64_t v) : m_kind(kInteger), m_payload(new uint64_t(v)) {}
PObject::PObject(int64_t v) : PObject(static_cast<uint64_t>(v)) {}
PObject::PObject(const char* text) : m_kind(kString), m_payload(new ustring(text)) {}
PObject::PObject(const std::string& text) : m_kind(kString), m_payload(new ustring(text)) {}
PObject::PObject(const buffer_type& v) : m_kind(kBuffer), m_payload(new buffer_type(v)) {}
PObject::PObject(const binary_type& v) : m_kind(kBinary), m_payload(new binary_type(v)) {}
PObject::PObject(const binary_ex_type& v) : m_kind(kBinaryEx), m_payload(new binary_ex_type(v)) {}

PObject::PObject(const PObject& other) { CopyFrom(other); }

// The default member initializers leave this value null before the swap, so the moved-from value
// ends up null.
PObject::PObject(PObject&& other) noexcept { Swap(other); }

PObject& PObject::operator=(const PObject& other) {
  if (this != &other) {
    PObject copy(other);  // the source may live inside this value's payload
    Swap(copy);
  }
  return *this;
}

PObject& PObject::operator=(PObject&& other) noexcept {
  if (this != &other) {
    // Moving into a local first leaves `other` null and lets the local's destructor free this
    // value's old payload after the swap.
    PObject taken(std::move(other));
    Swap(taken);
  }
  return *this;
}

PObject::~PObject() { Release(); }

// The untyped pointer is deleted through the type its kind names; null and unknown codes own
// nothing. Resetting to null keeps a later Become or destructor from deleting the payload again.
void PObject::Release() noexcept {
  switch (m_kind) {
    case kArray: delete static_cast<array_type*>(m_payload); break;
    case kMap: delete static_cast<map_type*>(m_payload); break;
    case kInteger: delete static_cast<uint64_t*>(m_payload); break;
    case kString: delete static_cast<ustring*>(m_payload); break;
    case kBinary: delete static_cast<binary_type*>(m_payload); break;
    case kBinaryEx: delete static_cast<binary_ex_type*>(m_payload); break;
    case kBuffer: delete static_cast<buffer_type*>(m_payload); break;
    default: break;
  }
  m_kind = kNull;
  m_payload = nullptr;
}

// Assumes this value owns no payload, as in the copy constructor; the payload is allocated before
// the kind is set.
void PObject::CopyFrom(const PObject& other) {
  switch (other.m_kind) {
    case kArray: m_payload = new array_type(other.AsArray()); break;
    case kMap: m_payload = new map_type(other.AsMap()); break;
    case kInteger: m_payload = new uint64_t(other.AsUInt64()); break;
    case kString: m_payload = new ustring(*static_cast<const ustring*>(other.m_payload)); break;
    case kBinary: m_payload = new binary_type(other.AsBinary()); break;
    case kBinaryEx: m_payload = new binary_ex_type(other.AsBinaryEx()); break;
    case kBuffer: m_payload = new buffer_type(other.AsBuffer()); break;
    default: m_payload = nullptr; break;
  }
  m_kind = other.m_kind;
}

// Asking for the current kind keeps the payload, so MutableMap on a map keeps its entries; any
// other kind is released and replaced by an empty payload of the new kind.
void PObject::Become(uint32_t kind) {
  if (m_kind == kind) return;
  Release();
  switch (kind) {
    case kArray: m_payload = new array_type(); break;
    case kMap: m_payload = new map_type(); break;
    case kInteger: m_payload = new uint64_t(0); break;
    case kString: m_payload = new ustring(); break;
    case kBinary: m_payload = new binary_type(); break;
    case kBinaryEx: m_payload = new binary_ex_type(); break;
    case kBuffer: m_payload = new buffer_type(); break;
    default: m_payload = nullptr; break;
  }
  m_kind = kind;
}

const PObject::map_type& PObject::AsMap() const {
  return m_kind == kMap ? *static_cast<const map_type*>(m_payload) : empty_map;
}
const PObject::array_type& PObject::AsArray() const {
  return m_kind == kArray ? *static_cast<const array_type*>(m_payload) : empty_array;
}
const PObject::binary_type& PObject::AsBinary() const {
  return m_kind == kBinary ? *static_cast<const binary_type*>(m_payload) : empty_binary;
}
const PObject::binary_ex_type& PObject::AsBinaryEx() const {
  return m_kind == kBinaryEx ? *static_cast<const binary_ex_type*>(m_payload) : empty_binary_ex;
}
const PObject::buffer_type& PObject::AsBuffer() const {
  return m_kind == kBuffer ? *static_cast<const buffer_type*>(m_payload) : empty_buffer;
}
uint64_t PObject::AsUInt64() const { return m_kind == kInteger ? *static_cast<const uint64_t*>(m_payload) : 0; }

// An integer is formatted from its low 32 bits only: 2^32 prints "0" and UINT64_MAX prints
// "4294967295"; 16 bytes hold the ten digits and the terminator.
ustring PObject::AsString() const {
  if (m_kind == kString) return *static_cast<const ustring*>(m_payload);
  if (m_kind == kInteger) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u", static_cast<uint32_t>(AsUInt64()));
    return ustring(text);
  }
  return ustring();
}

// Integer 0 reads false although IsEmpty never calls an integer empty; every other kind reads true
// exactly when it has content.
bool PObject::AsBool() const { return m_kind == kInteger ? AsUInt64() != 0 : !IsEmpty(); }

bool PObject::IsEmpty() const {
  switch (m_kind) {
    case kInteger: return false;
    case kString: return static_cast<const ustring*>(m_payload)->empty();
    case kMap: return AsMap().empty();
    case kArray: return AsArray().empty();
    case kBuffer: return AsBuffer().size() == 0;
    case kBinary: return AsBinary().path.empty();
    case kBinaryEx: return AsBinaryEx().path.empty();
    default: return true;
  }
}

bool PObject::HasKey(const ustring& key) const {
  const map_type& map = AsMap();
  return map.find(key) != map.end();
}

const PObject& PObject::operator[](const ustring& key) const {
  const map_type& map = AsMap();
  auto found = map.find(key);
  return found == map.end() ? empty_object : found->second;
}

PObject& PObject::operator[](const ustring& key) { return MutableMap()[key]; }

const PObject& PObject::operator[](size_t index) const {
  if (m_kind == kArray) {
    const array_type& array = AsArray();
    return index < array.size() ? array[index] : empty_object;
  }
  // The n-th map entry is reached by walking from begin, so the cost grows with the index.
  if (m_kind == kMap) {
    const map_type& map = AsMap();
    if (index >= map.size()) return empty_object;
    return std::next(map.begin(), static_cast<std::ptrdiff_t>(index))->second;
  }
  return empty_object;
}

PObject& PObject::operator[](size_t index) {
  // Unlike the const overload, arrays are rejected too; only a map entry can be reached by
  // position for writing.
  if (m_kind != kMap || index >= AsMap().size()) throw std::out_of_range("out_of_range: PObject::operator[]");
  map_type& map = *static_cast<map_type*>(m_payload);
  return std::next(map.begin(), static_cast<std::ptrdiff_t>(index))->second;
}

size_t PObject::size() const {
  if (m_kind == kArray) return AsArray().size();
  if (m_kind == kMap) return AsMap().size();
  return 0;
}

// Both forms go through MutableArray, so appending to a value of another kind discards its old
// content.
void PObject::Append(const PObject& value) { MutableArray().push_back(value); }
void PObject::Append(PObject&& value) { MutableArray().push_back(std::move(value)); }

// Only the kind code and the pointer change hands; no payload is copied or reallocated.
void PObject::Swap(PObject& other) noexcept {
  std::swap(m_kind, other.m_kind);
  std::swap(m_payload, other.m_payload);
}

PObject::binary_type& PObject::MutableBinary() {
  Become(kBinary);
  return *static_cast<binary_type*>(m_payload);
}
PObject::binary_ex_type& PObject::MutableBinaryEx() {
  Become(kBinaryEx);
  return *static_cast<binary_ex_type*>(m_payload);
}
PObject::buffer_type& PObject::MutableBuffer() {
  Become(kBuffer);
  return *static_cast<buffer_type*>(m_payload);
}
PObject::map_type& PObject::MutableMap() {
  Become(kMap);
  return *static_cast<map_type*>(m_payload);
}
PObject::array_type& PObject::MutableArray() {
  Become(kArray);
  return *static_cast<array_type*>(m_payload);
}

std::string PObject::ToString() const {
  switch (m_kind) {
    // Integers print as full 64-bit decimals here, unlike AsString, which keeps only the low 32
    // bits.
    case kInteger: return std::to_string(AsUInt64());
    case kString: return Quoted(AsString());
    case kBinary: return "<" + AsBinary().DebugText() + ">";
    case kBinaryEx: return "<" + AsBinaryEx().DebugText() + ">";
    case kBuffer: return "<buffer of " + std::to_string(AsBuffer().size()) + " bytes>";
    case kArray: {
      std::string out = "[";
      for (size_t i = 0; i < AsArray().size(); ++i) out += (i ? ", " : "") + AsArray()[i].ToString();
      return out + "]";
    }
    case kMap: {
      std::string out = "{";
      bool first = true;
      // Entries print in the map's key order, as std::map iterates them.
      for (const auto& [key, value] : AsMap()) {
        out += (first ? "" : ", ") + Quoted(key) + ": " + value.ToString();
        first = false;
      }
      return out + "}";
    }
    default: return "null";
  }
}
