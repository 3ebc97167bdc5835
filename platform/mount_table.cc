/*
 * Parses a mount table into MountEntry records, filters them into the platform's volume list, and
 * keeps a per-package registration file. ReadMountTable splits each line on blanks and tabs,
 * decodes the octal escapes of the first four fields and sets read_only from the option list.
 * ORVAVolumeListGet builds on it, keeping block-device entries and marking the writable ones. The
 * registration calls first check the service name as a single path component, then store, test or
 * remove the file through the key=value calls or unlink.
 */
#include "platform/mount_table.h"

#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "common/platform_path.h"
#include "fsutil/fs_calls.h"
#include "platform/key_value.h"
#include "platform/path_component.h"
#include "platform/platform_error.h"

namespace {

// Runs of spaces or tabs count as one separator, and leading or trailing blanks yield no empty
// field; the returned views point into `line` and must not outlive it.
std::vector<std::string_view> SplitBlanks(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

std::string RegistrationPath(const std::string& service) {
  return PlatformPath("/var/packages/" + service + "/volume_registration");
}

}  // namespace

std::string DecodeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape needs all three digits present, so index i + 3 must exist: "short\04" and
    // "not\08x" are copied unchanged.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      const int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // Three octal digits can reach 0777: "\777" gives 7*64 + 7*8 + 7 = 511, which is past a
      // byte, so it is kept as written.
      if (v <= 0xFF) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

int ReadMountTable(std::vector<MountEntry>* out, const std::string& mounts_path) {
  std::string text;
  if (fs_read_file(mounts_path.c_str(), &text) != 0) {
    QLIBCErrSet(kPlatformErrIo);
    return -1;
  }
  std::istringstream in(text);
  std::vector<MountEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string_view> f = SplitBlanks(line);
    // Only device, mount point, type and options are used; fields after the fourth are ignored.
    if (f.size() < 4) continue;
    MountEntry e{DecodeMountField(f[0]), DecodeMountField(f[1]), DecodeMountField(f[2]), DecodeMountField(f[3]), false, {}};
    std::string_view opts = e.options;
    while (!opts.empty()) {
      const size_t comma = opts.find(',');
      // Only an option that is exactly "ro" counts: "ro,noatime" sets read_only, while a longer
      // option that merely starts with "ro" does not.
      if (opts.substr(0, comma) == "ro") e.read_only = true;
      if (comma == std::string_view::npos) break;
      opts.remove_prefix(comma + 1);
    }
    entries.push_back(std::move(e));
  }
  if (in.bad()) {
    QLIBCErrSet(kPlatformErrIo);
    return -1;
  }
  *out = std::move(entries);
  return 0;
}

int ORVAVolumeListGet(std::vector<MountEntry>* out, const std::string& mounts_path) {
  std::vector<MountEntry> all;
  if (ReadMountTable(&all, mounts_path) != 0) return -1;
  std::vector<MountEntry> volumes;
  for (MountEntry& e : all) {
    // rfind from position 0 works as a prefix test: "proc" is dropped and "/dev/md2" is kept.
    if (e.device.rfind("/dev/", 0) != 0) continue;
    // The mark means "can hold a synced share" here, nothing more.
    if (!e.read_only) e.marks = kVolumeMarkSyncable;
    volumes.push_back(std::move(e));
  }
  *out = std::move(volumes);
  return 0;
}

int ORVAServiceVolumeRegister(const std::string& service) {
  if (!IsSafePathComponent(service)) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  return QLIBCFileSetKeyValue(RegistrationPath(service).c_str(), "registered", "yes");
}

int ORVAServiceVolumeUnregister(const std::string& service) {
  if (!IsSafePathComponent(service)) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  // A missing registration file is accepted, so unregistering a service that was never registered
  // still returns 0.
  if (fs_unlink(RegistrationPath(service).c_str()) != 0 && errno != ENOENT) {
    QLIBCErrSet(kPlatformErrIo);
    return -1;
  }
  return 0;
}

int ORVAServiceVolumeIsRegistered(const std::string& service) {
  if (!IsSafePathComponent(service)) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  return QLIBCFileCheckKeyValue(RegistrationPath(service).c_str(), "registered", "yes");
}
