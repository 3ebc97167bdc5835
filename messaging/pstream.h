// PStream: the tagged binary encoding of PObject values on a Channel. Every
// request and response between the package's processes travels this way.
// Wire form: a tag byte, then a body (big-endian numbers throughout):
//   00 00 null; 01 n <n bytes> integer; 10 <u16 len> string; 20 <u32 len>
//   buffer; 30 <u64 len> <bytes> binary (file content); 41 ... 40 array;
//   42 (<string key> <value>)... 40 map; 43 "binary" <30 ...> "send_hash"
//   <string> 40 binary with hash.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/channel.h"
#include "messaging/pobject.h"

class PStream {
 public:
  // Result codes.
  static constexpr int kOk = 0;
  static constexpr int kFailed = -1;        // a local file or hashing could not be set up
  static constexpr int kChannelFailed = -2;  // the channel failed (or closed)
  static constexpr int kDiskFull = -4;       // receiving a binary: the disk is full
  static constexpr int kBadTag = -5;         // unexpected or malformed input
  static constexpr int kFileTooBig = -7;     // receiving a binary: past the file-size limit

  // Limits that a peer cannot push a receiver past.
  static constexpr int kMaxDepth = 64;
  static constexpr uint32_t kMaxBufferLength = 64u << 20;
  static constexpr uint64_t kMaxValues = 1u << 20;
  // Defaults of the settings below.
  static constexpr uint64_t kDefaultByteBudget = 256u << 20;
  static constexpr uint64_t kDefaultMaxStoredBinary = 256u << 20;

  PStream() = default;
  PStream(const PStream&) = delete;
  PStream& operator=(const PStream&) = delete;

  // Writes `object` and flushes. 0, -1, -2 (-1 also for a string or key
  // longer than 65535 bytes).
  [[nodiscard]] int Send(Channel* channel, const PObject& object);
  // Reads one value into `object` (its kind is replaced when it differs).
  // A binary goes into the file that `object` already names (binary or
  // binary with hash, at its offset), else into a new file in the receive
  // folder; nothing of it in discard mode. 0, -1, -2, -4, -5 or -7; after a
  // failure the object holds what arrived so far.
  [[nodiscard]] int Recv(Channel* channel, PObject* object);

  // The bytes this stream reads over its life, across every Recv: tags,
  // lengths, strings, integers, buffers and discarded binaries. A value that
  // would go past it fails with -5 before its bytes are read. Stored
  // binaries are bounded by SetMaxStoredBinary instead.
  void SetByteBudget(uint64_t bytes) { m_byte_budget = bytes; }
  // The largest binary received into a file; a longer one fails with -7
  // before anything is written.
  void SetMaxStoredBinary(uint64_t bytes) { m_max_stored_binary = bytes; }
  // Received binaries are read and dropped instead of stored.
  void SetDiscardBinary(bool discard) { m_discard = discard; }
  // Folder for binaries that arrive without a target file ("/tmp" by default).
  void SetReceiveFolder(const std::string& folder) { m_receive_folder = folder; }
  // Digest of plain binaries sent or received ("" for none).
  void SetHashAlgorithm(const std::string& algorithm) { m_hash_algo = algorithm; }
  // The digest of the last binary sent or received with hashing on.
  const std::string& hash() const { return m_hash; }
  // The map keys on the path to the value being sent, joined by "/".
  std::string ErrorStack() const;

 private:
  int SendValue(Channel* channel, const PObject& object);
  int SendString(Channel* channel, const std::string& text);
  int SendBinary(Channel* channel, const std::string& path, uint64_t offset, uint64_t length, const std::string& algo);
  int RecvValue(Channel* channel, uint8_t tag, PObject* object);
  int RecvString(Channel* channel, std::string* text);
  int RecvMap(Channel* channel, PObject* object);
  int RecvArray(Channel* channel, PObject* object);
  int RecvBuffer(Channel* channel, PObject* object);
  int RecvBinaryEx(Channel* channel, PObject* object);
  // Receives the 64-bit length and the bytes of a binary into `*path` at
  // `offset` (a new file when `*path` is empty); sets `*length`.
  int RecvBinary(Channel* channel, ustring* path, uint64_t offset, const std::string& algo, uint64_t* length);
  int Discard(Channel* channel, uint64_t length);
  int ChannelFailure(int code) const;
  // Takes `bytes` from the byte budget: kOk, or kBadTag (logged) when it
  // would be exceeded.
  int Spend(uint64_t bytes);
  // Reads one tag byte, spending it.
  int ReadTag(Channel* channel, uint8_t* tag);
  void PushKey(const std::string& key);
  void PopKey();
  const char* Indent() const;

  int m_depth = 0;
  uint64_t m_values = 0;
  uint64_t m_byte_budget = kDefaultByteBudget;
  uint64_t m_bytes_spent = 0;
  uint64_t m_max_stored_binary = kDefaultMaxStoredBinary;
  mutable std::mutex m_keys_lock;
  std::vector<std::string> m_keys;
  bool m_discard = false;
  std::string m_receive_folder = "/tmp";
  std::string m_hash_algo;
  std::string m_hash;
};
