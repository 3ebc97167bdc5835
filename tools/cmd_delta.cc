// `vesk delta`: signatures, deltas, patch application and merging of patch
// chains, in files compatible with rdiff (MD4 strong sums, rsync rolling sum).
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "delta/delta_file_reader.h"
#include "delta/delta_format.h"
#include "delta/patch_merger.h"
#include "delta/signature.h"
#include "delta/simple_file_reader.h"
#include "fsutil/file_replacement.h"
#include "fsutil/fs_calls.h"
#include "store/decrypt_file.h"
#include "store/patch_file.h"
#include "tools/vesk_command.h"

namespace {

constexpr char kUsage[] =
    "usage: vesk delta signature [-b BLOCK] [-S STRONG] BASIS SIGNATURE\n"
    "       vesk delta delta SIGNATURE NEWFILE DELTA\n"
    "       vesk delta patch BASIS PATCH... OUTPUT [--reverse REVERSE]\n"
    "       vesk delta merge PATCH... OUTPUT\n"
    "       vesk delta encrypt --key-file KEY SOURCE DESTINATION\n"
    "       vesk delta decrypt --key-file KEY SOURCE DESTINATION\n"
    "       vesk delta patch --key-file KEY BASIS PATCH... OUTPUT\n"
    "\n"
    "  signature  write the signature of BASIS (block length BLOCK, default 2048;\n"
    "             STRONG bytes of MD4 per block, 1 to 16, default 8)\n"
    "  delta      write the delta that turns the file signed in SIGNATURE into NEWFILE\n"
    "  patch      apply the patches in order (the first applies to BASIS); two or more\n"
    "             are merged into one patch first. --reverse also writes the patch that\n"
    "             turns OUTPUT back into BASIS\n"
    "  merge      fold a chain of patches into one patch that applies to the basis of\n"
    "             the first\n"
    "  encrypt    store SOURCE as an encrypted container (AES-256-CBC) in DESTINATION\n"
    "  decrypt    turn the encrypted container SOURCE back into a plain DESTINATION\n"
    "  patch --key-file\n"
    "             rebuild OUTPUT from the stored files of an encrypted share: BASIS and\n"
    "             the PATCHes (in application order) are containers\n"
    "  KEY is a file holding the share key's raw bytes (1 to 64).\n"
    "\n"
    "An output is complete or absent: a run that fails leaves no partial file.\n";

// Parsed command line: options by name, then the positional arguments.
struct Args {
  std::vector<std::string> positional;
  std::string block, strong, reverse, key_file;
  bool help = false;
};

// Options that take a value, per subcommand; extend here for new ones.
struct OptionSpec {
  const char* name;
  std::string Args::*value;
};

bool ParseArgs(int argc, char** argv, const std::vector<OptionSpec>& options, Args* out, std::string* error) {
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      out->help = true;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      bool known = false;
      for (const OptionSpec& o : options) {
        if (a != o.name) continue;
        if (i + 1 >= argc) {
          *error = "option " + a + " needs a value";
          return false;
        }
        out->*o.value = argv[++i];
        known = true;
      }
      if (!known) {
        *error = "unknown option " + a;
        return false;
      }
      continue;
    }
    out->positional.push_back(a);
  }
  return true;
}

bool ParseUint(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) return false;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return *value <= max;
}

std::string Reason(int code, int err) {
  switch (code) {
    case delta::kInvalid:
      return "invalid argument or signature";
    case delta::kIoError:
      return err != 0 ? std::string("read or write failed: ") + std::strerror(err) : "read or write failed (truncated input?)";
    case delta::kOutputFailed:
      return err != 0 ? std::string("writing the output failed: ") + std::strerror(err) : "writing the output failed";
    case delta::kCancelled:
      return "cancelled";
    case delta::kBadPatch:
      return "not a patch file, or a reserved command byte";
    case delta::kMergeRange:
      return "the patches do not form a chain: a copy reaches past the previous output";
    default:
      return "failed (" + std::to_string(code) + ")";
  }
}

std::string Join(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& n : names) all += (all.empty() ? "" : " ") + n;
  return all;
}

int Fail(const std::string& subject, const std::string& reason) {
  std::fprintf(stderr, "vesk delta: %s: %s\n", subject.c_str(), reason.c_str());
  return 1;
}

// The output, written beside `final_path` and put in place on Commit, so a
// failed run leaves no partial output behind (removed unless committed).
class PendingOutput {
 public:
  explicit PendingOutput(std::string final_path) : m_final(std::move(final_path)) {}
  // Creates the new file, empty, for the writer to open by path. false with
  // errno on failure.
  bool Create() { return m_file.Create(m_final, 0644) == 0; }
  const std::string& path() const { return m_file.temp_path(); }
  bool Commit() { return m_file.Commit(Durability::kUnsynced) == 0; }

 private:
  std::string m_final;
  FileReplacement m_file;
};

int RunSignature(const Args& args) {
  if (args.positional.size() != 2) return Fail("signature", "expects BASIS SIGNATURE (see --help)");
  uint64_t block = delta::kDefaultBlockLength, strong = delta::kDefaultStrongLength;
  if (!args.block.empty() && (!ParseUint(args.block, UINT32_MAX, &block) || block == 0))
    return Fail("signature", "block length '" + args.block + "' must be a whole number from 1 to 4294967295");
  if (!args.strong.empty() && (!ParseUint(args.strong, delta::kMaxStrongLength, &strong) || strong == 0))
    return Fail("signature", "strong length '" + args.strong + "' must be a whole number from 1 to 16");
  const std::string& basis = args.positional[0];
  PendingOutput out(args.positional[1]);
  if (!out.Create()) return Fail(args.positional[1], std::strerror(errno));
  delta::SimpleFileReader reader;
  reader.SetSource(basis);
  reader.SetSignatureOutput(out.path(), static_cast<uint32_t>(block), static_cast<uint32_t>(strong));
  errno = 0;
  if (int rc = reader.Read(); rc != 0) return Fail(basis + " -> " + args.positional[1], Reason(rc, errno));
  if (!out.Commit()) return Fail(args.positional[1], std::strerror(errno));
  return 0;
}

int RunDeltaOf(const Args& args) {
  if (args.positional.size() != 3) return Fail("delta", "expects SIGNATURE NEWFILE DELTA (see --help)");
  const std::string& sig = args.positional[0];
  const std::string& newfile = args.positional[1];
  {
    // Checked here so that a bad signature is named as such.
    delta::Signature probe;
    delta::XioFile file;
    if (file.fd_open_read(sig.c_str()) != 0) return Fail(sig, std::strerror(errno));
    if (delta::ReadSignatureHeader(&file, &probe) != 0) return Fail(sig, "not a valid signature file");
  }
  PendingOutput out(args.positional[2]);
  if (!out.Create()) return Fail(args.positional[2], std::strerror(errno));
  delta::SimpleFileReader reader;
  reader.SetSource(newfile);
  reader.SetDeltaOutput(out.path(), sig);
  errno = 0;
  if (int rc = reader.Read(); rc != 0) return Fail(newfile + " -> " + args.positional[2], Reason(rc, errno));
  if (!out.Commit()) return Fail(args.positional[2], std::strerror(errno));
  return 0;
}

// Merges `patches` into `output`. Returns the library code.
int Merge(const std::vector<std::string>& patches, const std::string& output) {
  delta::PatchMerger merger;
  for (const std::string& p : patches) merger.AddPatch(p);
  merger.SetOutput(output);
  return merger.mergeDeltas();
}

// The share key from `path`: its raw bytes, 1 to 64 of them. Never printed.
bool ReadKeyFile(const std::string& path, std::string* key, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  char buf[65];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  if (n == 0 || n > 64) {
    *error = "the key file must hold 1 to 64 bytes";
    return false;
  }
  key->assign(buf, n);
  return true;
}

std::string StoreReason(const FileOpStatus& status) {
  if (status.error == kFileOpNoSpace) return "no space left on the destination";
  if (status.error == kFileOpFileTooLarge) return "the destination file grew too large for its file system";
  return "failed (wrong key, damaged or truncated container, or unreadable input?)";
}

int RunCipher(const Args& args, bool encrypt) {
  const char* name = encrypt ? "encrypt" : "decrypt";
  if (args.key_file.empty()) return Fail(name, "needs --key-file KEY (see --help)");
  if (args.positional.size() != 2) return Fail(name, "expects SOURCE DESTINATION (see --help)");
  std::string key, error;
  if (!ReadKeyFile(args.key_file, &key, &error)) return Fail(args.key_file, error);
  PendingOutput out(args.positional[1]);
  if (!out.Create()) return Fail(args.positional[1], std::strerror(errno));
  FileOpStatus status;
  if (DecryptFile(&status, args.positional[0], out.path(), key, encrypt) != 0) {
    return Fail(args.positional[0] + " -> " + args.positional[1], StoreReason(status));
  }
  if (!out.Commit()) return Fail(args.positional[1], std::strerror(errno));
  return 0;
}

int RunEncrypt(const Args& args) { return RunCipher(args, true); }
int RunDecrypt(const Args& args) { return RunCipher(args, false); }

// patch --key-file: the stored-file pipeline, which deciphers every file
// beside OUTPUT, merges and applies, and leaves only OUTPUT behind.
int RunStoredPatch(const Args& args) {
  if (!args.reverse.empty()) return Fail("patch", "--reverse does not combine with --key-file");
  std::string key, error;
  if (!ReadKeyFile(args.key_file, &key, &error)) return Fail(args.key_file, error);
  const std::string& output = args.positional.back();
  const size_t slash = output.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : output.substr(0, slash));
  // The pipeline takes the chain newest first, as the version database lists it.
  std::vector<std::string> chain(args.positional.rbegin() + 1, args.positional.rend() - 1);
  FileOpStatus status;
  std::string result;
  if (PatchFile(&status, args.positional[0], chain, key, folder, &result) != 0) return Fail(output, StoreReason(status));
  if (fs_rename(result.c_str(), output.c_str()) != 0) {
    const int err = errno;
    (void)fs_unlink(result.c_str());  // best effort; the rename failure is what is reported
    return Fail(output, std::strerror(err));
  }
  return 0;
}

int RunPatch(const Args& args) {
  if (args.positional.size() < 3) return Fail("patch", "expects BASIS PATCH... OUTPUT (see --help)");
  if (!args.key_file.empty()) return RunStoredPatch(args);
  const std::string& basis = args.positional[0];
  const std::string& output = args.positional.back();
  std::vector<std::string> patches(args.positional.begin() + 1, args.positional.end() - 1);
  PendingOutput merged(output + ".merged");
  std::string patch = patches[0];
  if (patches.size() > 1) {
    if (!merged.Create()) return Fail(output, std::strerror(errno));
    errno = 0;
    if (int rc = Merge(patches, merged.path()); rc != 0) return Fail("merging " + Join(patches) + " for " + output, Reason(rc, errno));
    patch = merged.path();
  }
  PendingOutput out(output);
  if (!out.Create()) return Fail(output, std::strerror(errno));
  PendingOutput reverse(args.reverse);
  delta::DeltaFileReader reader;
  reader.SetFiles(basis, patch);
  reader.AddCopyOutput(out.path());
  if (!args.reverse.empty()) {
    if (!reverse.Create()) return Fail(args.reverse, std::strerror(errno));
    reader.SetReversePatch(reverse.path());
  }
  errno = 0;
  if (int rc = reader.Read(); rc != 0)
    return Fail("applying " + Join(patches) + " to " + basis + " for " + output, Reason(rc, errno));
  if (!out.Commit()) return Fail(output, std::strerror(errno));
  if (!args.reverse.empty() && !reverse.Commit()) return Fail(args.reverse, std::strerror(errno));
  return 0;
}

int RunMerge(const Args& args) {
  if (args.positional.size() < 2) return Fail("merge", "expects PATCH... OUTPUT (see --help)");
  const std::string& output = args.positional.back();
  std::vector<std::string> patches(args.positional.begin(), args.positional.end() - 1);
  PendingOutput out(output);
  if (!out.Create()) return Fail(output, std::strerror(errno));
  errno = 0;
  if (int rc = Merge(patches, out.path()); rc != 0) return Fail("merging " + Join(patches) + " into " + output, Reason(rc, errno));
  if (!out.Commit()) return Fail(output, std::strerror(errno));
  return 0;
}

// Runs `run` with standard error kept aside, so that a failure is reported
// as one line: ours, with the library's last message appended as the detail.
int RunWithOneLineReport(int (*run)(const Args&), const Args& args) {
  std::fflush(stderr);
  int saved = ::dup(STDERR_FILENO);
  int capture = ::memfd_create("vesk-delta-stderr", MFD_CLOEXEC);
  if (saved < 0 || capture < 0 || ::dup2(capture, STDERR_FILENO) < 0) {
    if (saved >= 0) ::close(saved);
    if (capture >= 0) ::close(capture);
    return run(args);  // report as it comes
  }
  int rc = run(args);
  std::fflush(stderr);
  (void)::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  char buf[4096];
  ssize_t n;
  (void)::lseek(capture, 0, SEEK_SET);
  while ((n = ::read(capture, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(capture);
  if (rc == 0) return 0;
  std::string ours, detail;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line.rfind("vesk delta: ", 0) == 0) {
      ours = line;
    } else {
      size_t tag = line.find("): ");  // "api (line): text" and the like
      detail = tag == std::string::npos ? line : line.substr(tag + 3);
    }
  }
  if (ours.empty()) ours = "vesk delta: failed";
  if (!detail.empty()) ours += " (" + detail + ")";
  std::fprintf(stderr, "%s\n", ours.c_str());
  return rc;
}

struct Subcommand {
  const char* name;
  int (*run)(const Args&);
  std::vector<OptionSpec> options;
};

const std::vector<Subcommand>& Subcommands() {
  static const std::vector<Subcommand> table = {
      {"signature", RunSignature, {{"-b", &Args::block}, {"-S", &Args::strong}}},
      {"delta", RunDeltaOf, {}},
      {"patch", RunPatch, {{"--reverse", &Args::reverse}, {"--key-file", &Args::key_file}}},
      {"merge", RunMerge, {}},
      {"encrypt", RunEncrypt, {{"--key-file", &Args::key_file}}},
      {"decrypt", RunDecrypt, {{"--key-file", &Args::key_file}}},
  };
  return table;
}

int RunDelta(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (const Subcommand& sub : Subcommands()) {
    if (name != sub.name) continue;
    Args args;
    std::string error;
    if (!ParseArgs(argc - 2, argv + 2, sub.options, &args, &error)) return Fail(name, error);
    if (args.help) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    return RunWithOneLineReport(sub.run, args);
  }
  return Fail(name, "unknown subcommand (see 'vesk delta --help')");
}

}  // namespace

VESK_COMMAND("delta", "signatures, deltas, patches and merges (rdiff-compatible)", RunDelta);
