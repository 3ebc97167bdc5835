// Encoding and decoding of PObject values. Lengths that arrive from the
// wire never size an allocation or a wait on their own: strings are at most
// 65535 bytes, buffers are read in pieces up to a cap, nesting and the count
// of values are capped, binaries stream into files.
#include "messaging/pstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cat/file.h"
#include "fsutil/fs_calls.h"
#include "fsutil/fs_error.h"
#include "fsutil/logger.h"
#include "fsutil/scoped_fd.h"
#include "messaging/channel_error.h"

namespace {

constexpr const char* kLog = "stream_debug";

// Tag bytes that open each value on the wire. kTagEnd only closes a map, an array or a binary with
// hash; met at the top level or where a value is expected, it reaches the default case of
// RecvValue and fails with kBadTag.
constexpr uint8_t kTagNull = 0x00;
constexpr uint8_t kTagInteger = 0x01;
constexpr uint8_t kTagString = 0x10;
constexpr uint8_t kTagBuffer = 0x20;
constexpr uint8_t kTagBinary = 0x30;
constexpr uint8_t kTagEnd = 0x40;
constexpr uint8_t kTagArray = 0x41;
constexpr uint8_t kTagMap = 0x42;
constexpr uint8_t kTagBinaryEx = 0x43;

// Upper bound of one read in RecvBuffer and Discard: a claimed length of 1 MiB is read as sixteen
// pieces of 64 KiB, so memory grows with the bytes that actually arrive rather than with the
// claim.
constexpr size_t kPieceSize = 65536;

// The value dump at debug level, indented by nesting depth (no line number).
#define DUMP(format, ...) ::Logger::Log(::Logger::kDebug, kLog, format, __VA_ARGS__)
// Deepest level Indent() has a string for; deeper nesting prints at this level.
constexpr int kMaxIndent = 11;

}  // namespace

// Builds the path by prefixing each pushed key with "/": keys "list" then "inner" give
// "/list/inner", and no keys give "". The lock is taken because m_keys is also touched by PushKey,
// PopKey and the clearing in Send and Recv.
std::string PStream::ErrorStack() const {
  std::lock_guard<std::mutex> lock(m_keys_lock);
  std::string stack;
  for (const std::string& key : m_keys) stack += "/" + key;
  return stack;
}

void PStream::PushKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_keys_lock);
  m_keys.push_back(key);
}

// Popping an empty stack does nothing, so an unbalanced call cannot underflow the vector.
void PStream::PopKey() {
  std::lock_guard<std::mutex> lock(m_keys_lock);
  if (!m_keys.empty()) m_keys.pop_back();
}

const char* PStream::Indent() const {
  static const char* const kIndents[kMaxIndent + 1] = {
      "",
      "  ",
      "    ",
      "      ",
      "        ",
      "          ",
      "            ",
      "              ",
      "                ",
      "                  ",
      "                    ",
      "                      ",
  };
  // The clamp keeps the index inside the table: a depth of 20 prints with the 11-level string, and
  // a negative depth with none.
  return kIndents[std::clamp(m_depth, 0, kMaxIndent)];
}

// Every nonzero channel result is logged and turned into kChannelFailed, so callers see -2
// whatever the channel reported.
int PStream::ChannelFailure(int code) const {
  TESS_WARNING(kLog, "[WARNING] stream(%d): Channel: %d\n", code);
  return kChannelFailed;
}

// ---- sending ----

int PStream::Send(Channel* channel, const PObject& object) {
  int rc = SendValue(channel, object);
  if (rc == kOk) {
    // Flush runs only after the whole value was written without error; a value that failed partway
    // is not flushed.
    if (int flushed = channel->Flush(0); flushed != 0) rc = ChannelFailure(flushed);
  }
  // The logged path is where SendValue stopped, because SendValue leaves the failing key on the
  // stack.
  if (rc != kOk) TESS_ERROR(kLog, "[ERROR] stream(%d): Error stack: %s\n", ErrorStack().c_str());
  {
    std::lock_guard<std::mutex> lock(m_keys_lock);
    // The early returns in SendValue skip PopKey and the depth decrement, so keys and depth are
    // reset here; otherwise the next Send would start deeper and report a stale path.
    m_keys.clear();
  }
  m_depth = 0;
  return rc;
}

// Writes tag 0x10, a big-endian 16-bit length and the raw bytes: "ab" becomes 10 00 02 61 62.
// Anything over 65535 bytes is refused before a byte is written, giving kFailed instead of a
// wrapped length.
int PStream::SendString(Channel* channel, const std::string& text) {
  if (text.size() > 0xffff) {
    TESS_ERROR(kLog, "[ERROR] stream(%d): string of %zu bytes is too long to send\n", text.size());
    return kFailed;
  }
  uint8_t head[3] = {kTagString, static_cast<uint8_t>(text.size() >> 8), static_cast<uint8_t>(text.size())};
  if (int rc = channel->Write(head, sizeof(head)); rc != 0) return ChannelFailure(rc);
  if (int rc = channel->Write(text.data(), text.size()); rc != 0) return ChannelFailure(rc);
  return kOk;
}

// Writes tag 0x30, the 64-bit length, then `length` bytes of the file from `offset`. With `algo`
// set, the channel hashes the bytes as they go and the digest lands in m_hash; with `algo` empty,
// m_hash ends up "".
int PStream::SendBinary(Channel* channel, const std::string& path, uint64_t offset, uint64_t length,
                        const std::string& algo) {
  // The file is opened before anything is written, so that a missing file
  // leaves the stream intact.
  ScopedFd fd(fs_open(path.c_str(), O_RDONLY));
  if (fd.get() < 0) {
    TESS_ERROR(kLog, "[ERROR] stream(%d): open(%s) error\n", path.c_str());
    return kFailed;
  }
  if (int rc = channel->WriteUInt8(kTagBinary); rc != 0) return ChannelFailure(rc);
  if (int rc = channel->WriteUInt64(length); rc != 0) return ChannelFailure(rc);
  // Cleared first so that a send without hashing leaves hash() empty rather than holding the
  // previous binary's digest.
  m_hash.clear();
  if (!algo.empty() && channel->EnableHashing(algo) != 0) {
    TESS_ERROR(kLog, "[ERROR] stream(%d): failed to initial channel hashing '%s'\n", algo.c_str());
    return kFailed;
  }
  cat::File file(fd.get());
  auto progress = [&path](uint64_t done, uint64_t total) {
    TESS_INFO(kLog, "[INFO] stream(%d): sending %s ... (%llu / %llu)\n", path.c_str(),
              static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
  };
  // The content streams from the file through the channel with progress logged, never gathered
  // into one in-memory buffer here.
  const int rc = channel->SendFile(&file, offset, length, progress);
  // The digest is read and hashing switched off even when SendFile failed, so hashing is never
  // left on for the values that follow.
  if (!algo.empty()) {
    (void)channel->GetHash(&m_hash);  // hashing is on, so the digest is there
    channel->DisableHashing();
  }
  return rc == 0 ? kOk : ChannelFailure(rc);
}

// Writes the tag and body for the object's kind; maps and arrays recurse here, with m_depth used
// only for the dump's indent. Each early return leaves m_depth and the key stack as they stood at
// the failure, which Send then resets.
int PStream::SendValue(Channel* channel, const PObject& object) {
  switch (object.kind()) {
    case PObject::kInteger: {
      const uint64_t value = object.AsUInt64();
      // Picks the narrowest of the widths 1, 2, 4 or 8 that holds the value: 255 takes 1 byte, 256
      // takes 2, 65536 takes 4 and 2^32 takes 8. Width 3 is never written, though RecvValue
      // accepts it.
      const uint8_t n = value < 0x100 ? 1 : value < 0x10000 ? 2 : (value >> 32) == 0 ? 4 : 8;
      // Room for the tag, the width and up to eight value bytes; only the first 2 + n are written.
      uint8_t bytes[10] = {kTagInteger, n};
      // Big-endian: for 256 with n = 2 the loop stores 0x01 then 0x00.
      for (int i = 0; i < n; ++i) bytes[2 + i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
      DUMP("%s%llu\n", Indent(), static_cast<unsigned long long>(value));
      if (int rc = channel->Write(bytes, 2u + n); rc != 0) return ChannelFailure(rc);
      return kOk;
    }
    case PObject::kString:
      DUMP("%s\"%s\"\n", Indent(), object.AsString().c_str());
      return SendString(channel, object.AsString());
    case PObject::kMap: {
      DUMP("%s{\n", Indent());
      if (int rc = channel->WriteUInt8(kTagMap); rc != 0) return ChannelFailure(rc);
      ++m_depth;
      for (const auto& [key, value] : object.AsMap()) {
        // A leading "_" only orders the key here; it does not travel.
        const std::string wire_key = !key.empty() && key[0] == '_' ? key.substr(1) : std::string(key);
        if (int rc = SendString(channel, wire_key); rc != kOk) return rc;
        PushKey(key);
        if (int rc = SendValue(channel, value); rc != kOk) return rc;  // the key stays for the error stack
        PopKey();
      }
      --m_depth;
      DUMP("%s}\n", Indent());
      // An empty map is just the two tags 42 40.
      if (int rc = channel->WriteUInt8(kTagEnd); rc != 0) return ChannelFailure(rc);
      return kOk;
    }
    case PObject::kArray: {
      DUMP("%s[\n", Indent());
      if (int rc = channel->WriteUInt8(kTagArray); rc != 0) return ChannelFailure(rc);
      ++m_depth;
      for (const PObject& element : object.AsArray()) {
        if (int rc = SendValue(channel, element); rc != kOk) return rc;
      }
      --m_depth;
      DUMP("%s]\n", Indent());
      if (int rc = channel->WriteUInt8(kTagEnd); rc != 0) return ChannelFailure(rc);
      return kOk;
    }
    case PObject::kBinary: {
      const PObject::binary_type& binary = object.AsBinary();
      // Plain binaries use the stream-wide algorithm; the digest stays in m_hash and is not sent.
      return SendBinary(channel, binary.path, binary.offset, binary.length, m_hash_algo);
    }
    // Sent as a small keyed group: 43, the string "binary", the binary itself, the string
    // "send_hash", the digest SendBinary just left in m_hash, then 40. With no algorithm on the
    // object or the stream, m_hash is cleared and the digest goes out as an empty string.
    case PObject::kBinaryEx: {
      const PObject::binary_ex_type& binary = object.AsBinaryEx();
      // The object's own algorithm wins; otherwise the stream's is used.
      const std::string& algo = binary.hash_algo.empty() ? m_hash_algo : static_cast<const std::string&>(binary.hash_algo);
      if (int rc = channel->WriteUInt8(kTagBinaryEx); rc != 0) return ChannelFailure(rc);
      if (int rc = SendString(channel, "binary"); rc != kOk) return rc;
      if (int rc = SendBinary(channel, binary.path, binary.offset, binary.length, algo); rc != kOk) return rc;
      if (int rc = SendString(channel, "send_hash"); rc != kOk) return rc;
      if (int rc = SendString(channel, m_hash); rc != kOk) return rc;
      if (int rc = channel->WriteUInt8(kTagEnd); rc != 0) return ChannelFailure(rc);
      return kOk;
    }
    case PObject::kBuffer: {
      const PObject::buffer_type& buffer = object.AsBuffer();
      DUMP("%s\"%d\"\n", Indent(), static_cast<int>(buffer.size()));
      if (int rc = channel->WriteUInt8(kTagBuffer); rc != 0) return ChannelFailure(rc);
      // Tag, 32-bit big-endian length, then the bytes: the two bytes "xy" become 20 00 00 00 02 78
      // 79.
      if (int rc = channel->WriteUInt32(buffer.size()); rc != 0) return ChannelFailure(rc);
      if (int rc = channel->Write(buffer.data(), buffer.size()); rc != 0) return ChannelFailure(rc);
      return kOk;
    }
    // Every other kind, null included, goes out as 00 00: the null tag plus the zero byte that
    // RecvValue checks for.
    default: {
      static const uint8_t kNull[2] = {kTagNull, 0};
      if (int rc = channel->Write(kNull, sizeof(kNull)); rc != 0) return ChannelFailure(rc);
      return kOk;
    }
  }
}

// ---- receiving ----

int PStream::Recv(Channel* channel, PObject* object) {
  // Depth and the value count start over for each message; m_bytes_spent does not, so the byte
  // budget covers the stream's whole life.
  m_depth = 0;
  m_values = 0;
  uint8_t tag = 0;
  int rc = ReadTag(channel, &tag);
  // Nothing is received when the first tag cannot be read; an empty, closed channel ends here with
  // kChannelFailed.
  if (rc == kOk) rc = RecvValue(channel, tag, object);
  std::lock_guard<std::mutex> lock(m_keys_lock);
  // Needed because RecvMap skips PopKey when a value fails, leaving keys behind.
  m_keys.clear();
  return rc;
}

// Compares against what is left instead of adding first, so a huge claimed length cannot wrap the
// sum. A failure marks the budget used up, so every later nonzero Spend fails too: with a budget
// of 8 and 6 spent, Spend(2) succeeds and the next Spend(2) returns kBadTag. Spend(0) always
// passes.
int PStream::Spend(uint64_t bytes) {
  if (bytes > m_byte_budget - m_bytes_spent) {
    TESS_ERROR(kLog, "[ERROR] stream(%d): PStream: the input goes past the byte budget of %llu bytes\n",
               static_cast<unsigned long long>(m_byte_budget));
    m_bytes_spent = m_byte_budget;
    return kBadTag;
  }
  m_bytes_spent += bytes;
  return kOk;
}

// Every tag byte, and the width byte of an integer, comes through here so it counts against the
// budget.
int PStream::ReadTag(Channel* channel, uint8_t* tag) {
  if (int rc = Spend(1); rc != kOk) return rc;
  if (int rc = channel->ReadUInt8(tag); rc != 0) return ChannelFailure(rc);
  return kOk;
}

// The length is spent before the string is resized, so a string that would pass the budget
// allocates nothing. A length larger than the bytes that follow fails in Read with kChannelFailed.
int PStream::RecvString(Channel* channel, std::string* text) {
  uint16_t length = 0;
  if (int rc = Spend(sizeof(length)); rc != kOk) return rc;
  if (int rc = channel->ReadUInt16(&length); rc != 0) return ChannelFailure(rc);
  if (int rc = Spend(length); rc != kOk) return rc;
  text->resize(length);
  if (int rc = channel->Read(text->data(), length); rc != 0) return ChannelFailure(rc);
  return kOk;
}

int PStream::RecvValue(Channel* channel, uint8_t tag, PObject* object) {
  // Counts every value of the message, nested ones and map values included; the one past
  // kMaxValues fails before its body is read.
  if (++m_values > kMaxValues) {
    TESS_ERROR(kLog, "[ERROR] stream(%d): PStream: more than %llu values in one message\n",
               static_cast<unsigned long long>(kMaxValues));
    return kBadTag;
  }
  switch (tag) {
    case kTagString: {
      std::string text;
      if (int rc = RecvString(channel, &text); rc != kOk) return rc;
      DUMP("%s\"%s\"\n", Indent(), text.c_str());
      *object = PObject(text);
      return kOk;
    }
    case kTagInteger: {
      uint8_t n = 0;
      // The width byte is read through ReadTag so it is spent like a tag.
      if (int rc = ReadTag(channel, &n); rc != kOk) return rc;
      // Any width 1 to 8 is accepted, not only those SendValue writes: 01 03 01 02 03 decodes to
      // 0x010203.
      if (n < 1 || n > 8) {
        TESS_ERROR(kLog, "[ERROR] stream(%d): PStream: integer length %u out of range\n", n);
        return kBadTag;
      }
      uint8_t bytes[8];
      if (int rc = Spend(n); rc != kOk) return rc;
      if (int rc = channel->Read(bytes, n); rc != 0) return ChannelFailure(rc);
      uint64_t value = 0;
      // Big-endian accumulation; eight bytes fill the 64-bit value exactly, so no accepted width
      // overflows it.
      for (int i = 0; i < n; ++i) value = value << 8 | bytes[i];
      DUMP("%s%llu\n", Indent(), static_cast<unsigned long long>(value));
      *object = PObject(value);
      return kOk;
    }
    case kTagMap: return RecvMap(channel, object);
    case kTagArray: return RecvArray(channel, object);
    case kTagBinary: {
      // An object that is already a binary names the target file and offset; anything else gives
      // an empty path, which makes RecvBinary create a new file in the receive folder.
      ustring path = object->IsBinary() ? object->AsBinary().path : ustring();
      const uint64_t offset = object->IsBinary() ? object->AsBinary().offset : 0;
      uint64_t length = 0;
      if (int rc = RecvBinary(channel, &path, offset, m_hash_algo, &length); rc != kOk) return rc;
      // The object becomes a binary only after a successful receive, since `path` is a local copy;
      // a failure leaves its earlier kind and contents.
      PObject::binary_type& binary = object->MutableBinary();
      binary.path = path;
      binary.offset = offset;
      binary.length = length;
      return kOk;
    }
    case kTagBinaryEx: return RecvBinaryEx(channel, object);
    case kTagBuffer: return RecvBuffer(channel, object);
    // The null tag must be followed by a zero byte; 00 01 is rejected.
    case kTagNull: {
      uint8_t zero = 0;
      if (int rc = ReadTag(channel, &zero); rc != kOk) return rc;
      if (zero != 0) {
        TESS_ERROR(kLog, "[ERROR] stream(%d): expect length 0, but we've got %u\n", zero);
        return kBadTag;
      }
      *object = PObject();
      return kOk;
    }
    default:
      TESS_ERROR(kLog, "[ERROR] stream(%d): PStream: unknown tag %u\n", tag);
      return kBadTag;
  }
}

// The depth check comes before the object is turned into a map. With kMaxDepth 64, sixty-four
// nested containers are read and the sixty-fifth opener fails with kBadTag.
int PStream::RecvMap(Channel* channel, PObject* object) {
  if (m_depth >= kMaxDepth) {
    TESS_ERROR(kLog, "[ERROR] stream(%d): PStream: nesting deeper than %d\n", kMaxDepth);
    return kBadTag;
  }
  PObject::map_type& map = object->MutableMap();
  DUMP("%s{\n", Indent());
  ++m_depth;
  for (;;) {
    uint8_t tag = 0;
    if (int rc = ReadTag(channel, &tag); rc != kOk) return rc;
    // The end tag is the only way out; a channel that closes first fails in ReadTag with
    // kChannelFailed.
    if (tag == kTagEnd) break;
    // Keys must be strings: 42 01 ... is rejected.
    if (tag != kTagString) {
      TESS_ERROR(kLog, "[ERROR] stream(%d): PStream: expect string, but get tag %u\n", tag);
      return kBadTag;
    }
    std::string key;
    if (int rc = RecvString(channel, &key); rc != kOk) return rc;
    if (int rc = ReadTag(channel, &tag); rc != kOk) return rc;
    // Pushed before the value so a failure deep inside leaves the full path; on failure PopKey is
    // skipped and Recv clears the stack.
    PushKey(key);
    // Values go into map[key], so an entry already in the object under that key, such as a binary
    // naming its target file, is what RecvValue receives into. A repeated key lands in that same
    // entry again.
    if (int rc = RecvValue(channel, tag, &map[key]); rc != kOk) return rc;
    PopKey();
  }
  --m_depth;
  DUMP("%s}\n", Indent());
  return kOk;
}

// Same depth rule as RecvMap.
int PStream::RecvArray(Channel* channel, PObject* object) {
  if (m_depth >= kMaxDepth) {
    TESS_ERROR(kLog, "[ERROR] stream(%d): PStream: nesting deeper than %d\n", kMaxDepth);
    return kBadTag;
  }
  PObject::array_type& array = object->MutableArray();
  DUMP("%s[\n", Indent());
  ++m_depth;
  for (;;) {
    uint8_t tag = 0;
    if (int rc = ReadTag(channel, &tag); rc != kOk) return rc;
    if (tag == kTagEnd) break;
    // Appended before it is received, so after a failure the array keeps the part that arrived.
    array.emplace_back();
    if (int rc = RecvValue(channel, tag, &array.back()); rc != kOk) return rc;
  }
  --m_depth;
  DUMP("%s]\n", Indent());
  return kOk;
}

int PStream::RecvBuffer(Channel* channel, PObject* object) {
  uint32_t length = 0;
  if (int rc = Spend(sizeof(length)); rc != kOk) return rc;
  if (int rc = channel->ReadUInt32(&length); rc != 0) return ChannelFailure(rc);
  // Checked before the length is spent or anything allocated: ff ff ff ff is refused at once with
  // kBadTag.
  if (length > kMaxBufferLength) {
    TESS_ERROR(kLog, "[ERROR] stream(%d): PStream: buffer of %u bytes is over the limit\n", length);
    return kBadTag;
  }
  // Spent as a whole before reading, so with a budget of 64 a buffer claiming 65536 bytes fails
  // before any of them are read.
  if (int rc = Spend(length); rc != kOk) return rc;
  // Grows with what actually arrives, not with what the length promises.
  std::vector<uint8_t> bytes;
  while (bytes.size() < length) {
    const size_t piece = std::min<size_t>(kPieceSize, length - bytes.size());
    const size_t at = bytes.size();
    bytes.resize(at + piece);
    if (int rc = channel->Read(bytes.data() + at, piece); rc != 0) return ChannelFailure(rc);
  }
  DUMP("%s\"%d\"\n", Indent(), static_cast<int>(length));
  object->MutableBuffer().Assign(bytes.data(), length);
  return kOk;
}

// Reads and drops `length` bytes through a scratch piece of at most 64 KiB; a length of 0
// allocates nothing and reads nothing.
int PStream::Discard(Channel* channel, uint64_t length) {
  std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(kPieceSize, length)));
  for (uint64_t done = 0; done < length;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), length - done));
    if (int rc = channel->Read(piece.data(), want); rc != 0) return ChannelFailure(rc);
    done += want;
  }
  return kOk;
}

int PStream::RecvBinary(Channel* channel, ustring* path, uint64_t offset, const std::string& algo, uint64_t* length) {
  uint64_t wire_length = 0;
  if (int rc = Spend(sizeof(wire_length)); rc != kOk) return rc;
  if (int rc = channel->ReadUInt64(&wire_length); rc != 0) return ChannelFailure(rc);
  // Keeps offset + length within a signed 64-bit file position: with offset 0, a length of ff ff
  // ff ff ff ff ff ff is refused with kBadTag.
  if (wire_length > static_cast<uint64_t>(INT64_MAX) - offset) {
    TESS_ERROR(kLog, "[ERROR] stream(%d): PStream: binary length %llu out of range\n",
               static_cast<unsigned long long>(wire_length));
    return kBadTag;
  }
  // Only discarded binaries spend the byte budget; stored ones are bounded by m_max_stored_binary,
  // checked before any file is opened, so a refused binary leaves no file behind.
  if (m_discard) {
    if (int rc = Spend(wire_length); rc != kOk) return rc;
  } else if (wire_length > m_max_stored_binary) {
    TESS_ERROR(kLog, "[ERROR] stream(%d): PStream: binary of %llu bytes is over the limit of %llu\n",
               static_cast<unsigned long long>(wire_length), static_cast<unsigned long long>(m_max_stored_binary));
    return kFileTooBig;
  }
  m_hash.clear();
  // Hashing starts before the bytes are read, whether they are stored or dropped, so a discarded
  // binary still yields a digest.
  if (!algo.empty() && channel->EnableHashing(algo) != 0) {
    TESS_ERROR(kLog, "[ERROR] stream(%d): enable channel hashing error. [hash algo: '%s']\n", algo.c_str());
    return kFailed;
  }
  // Called on every path after hashing was enabled, so hashing is off again before the next value
  // is read.
  auto finish_hash = [&]() {
    if (algo.empty()) return;
    (void)channel->GetHash(&m_hash);  // hashing is on, so the digest is there
    channel->DisableHashing();
  };
  if (m_discard) {
    TESS_DEBUG(kLog, "[DEBUG] stream(%d): discard binary to null device.\n");
    const int rc = Discard(channel, wire_length);
    finish_hash();
    // *length is set only when every byte was read.
    if (rc == kOk) *length = wire_length;
    return rc;
  }

  bool created = false;
  int raw_fd;
  if (path->empty()) {
    // mkstemp rewrites the trailing XXXXXX in place, hence the writable buffer; *path is set only
    // once the file exists.
    std::string name = m_receive_folder + "/pstream-XXXXXX";
    raw_fd = fs_mkstemp(name.data());
    if (raw_fd >= 0) {
      *path = name;
      created = true;
    }
  } else {
    TESS_DEBUG(kLog, "[DEBUG] stream(%d): store binary to %s, offset %llu\n", path->c_str(),
               static_cast<unsigned long long>(offset));
    // A named file is opened without truncation, so bytes outside offset..offset+length keep their
    // content.
    raw_fd = fs_open(path->c_str(), O_RDWR | O_CREAT, 0644);
  }
  if (raw_fd < 0) {
    // When mkstemp failed, *path is still empty, so the folder is what gets logged.
    TESS_ERROR(kLog, "[ERROR] stream(%d): open(%s) error\n", path->empty() ? m_receive_folder.c_str() : path->c_str());
    finish_hash();
    return kFailed;
  }
  ScopedFd fd(raw_fd);
  struct stat before;
  // The size before the write is what a failed receive truncates back to; 0 when fstat fails.
  const off_t original_size = fstat(fd.get(), &before) == 0 ? before.st_size : 0;
  cat::File file(fd.get());
  int rc = channel->ReceiveFile(&file, offset, wire_length);
  finish_hash();
  if (rc != 0) {
    TESS_WARNING(kLog, "[WARNING] stream(%d): TruncateFile\n");
    // Undoes a partial write: a 4-byte file "keep" written at offset 4 and cut short goes back to
    // 4 bytes. A truncate that fails for lack of space reports the disk as full, whatever the
    // channel said.
    if (fs_ftruncate(fd.get(), original_size) != 0) {
      const int err = errno;
      TESS_ERROR(kLog, "[ERROR] stream(%d): truncate: %s (%d)\n", strerror(err), err);
      if (fs_is_no_space(err)) rc = channel_error::kDiskFull;
    }
    // Only a file this call created is removed; a file the caller named is kept at its earlier
    // size.
    if (created) {
      (void)fs_unlink(path->c_str());  // best effort; the receive failure is what is reported
      path->clear();
    }
    // Channel codes for a full disk and an oversized file map to -4 and -7; any other code is a
    // channel failure.
    if (rc == channel_error::kDiskFull) return kDiskFull;
    if (rc == channel_error::kFileTooBig) return kFileTooBig;
    return ChannelFailure(rc);
  }
  *length = wire_length;
  DUMP("%sbinary has been stored at '%s' with length %llu\n", Indent(), path->c_str(),
             static_cast<unsigned long long>(wire_length));
  return kOk;
}

// Reads the entries of a binary with hash in any order until the end tag; "binary" must carry tag
// 0x30 and "send_hash" a string, and anything else fails with kBadTag. An immediate 40 returns kOk
// with the fields as they were.
int PStream::RecvBinaryEx(Channel* channel, PObject* object) {
  PObject::binary_ex_type& binary = object->MutableBinaryEx();
  const std::string algo = binary.hash_algo.empty() ? m_hash_algo : static_cast<const std::string&>(binary.hash_algo);
  for (;;) {
    uint8_t tag = 0;
    if (int rc = ReadTag(channel, &tag); rc != kOk) return rc;
    if (tag == kTagEnd) return kOk;
    if (tag != kTagString) {
      TESS_ERROR(kLog, "[ERROR] stream(%d): PStream: expect string, but get tag %u\n", tag);
      return kBadTag;
    }
    std::string key;
    if (int rc = RecvString(channel, &key); rc != kOk) return rc;
    if (int rc = ReadTag(channel, &tag); rc != kOk) return rc;
    if (key == "binary" && tag == kTagBinary) {
      uint64_t length = 0;
      if (int rc = RecvBinary(channel, &binary.path, binary.offset, algo, &length); rc != kOk) return rc;
      binary.length = length;
      // recv_hash is the digest computed while receiving; send_hash is whatever the peer sent.
      // Both are stored side by side and not compared here.
      binary.recv_hash = m_hash;
      DUMP("%ssender provide binary to path: '%s', length: %llu, offset: %llu.\n", Indent(),
                 binary.path.c_str(), static_cast<unsigned long long>(length),
                 static_cast<unsigned long long>(binary.offset));
    } else if (key == "send_hash" && tag == kTagString) {
      std::string hash;
      if (int rc = RecvString(channel, &hash); rc != kOk) return rc;
      binary.send_hash = hash;
      DUMP("%ssender provide binary hash '%s'.\n", Indent(), hash.c_str());
    } else {
      TESS_ERROR(kLog, "[ERROR] stream(%d): PStream: unexpected entry '%s' (tag %u) in binary with hash\n",
                 key.c_str(), tag);
      return kBadTag;
    }
  }
}
