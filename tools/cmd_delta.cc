// `vesk delta`: signatures, deltas, patch application and merging of patch
// chains, in files compatible with rdiff (MD4 strong sums, rsync rolling sum).
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "delta/chain_file_reader.h"
#include "delta/delta_file_reader.h"
#include "delta/delta_format.h"
#include "delta/patch_merger.h"
#include "delta/signature.h"
#include "delta/simple_file_reader.h"
#include "fsutil/file_replacement.h"
#include "fsutil/fs_calls.h"
#include "fsutil/fs_stdio.h"
#include "store/decrypt_file.h"
#include "store/patch_file.h"
#include "tools/progress_line.h"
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
    "             are merged into one patch first (a chain too costly to merge is\n"
    "             applied one patch at a time). --reverse also writes a patch that\n"
    "             turns OUTPUT back into BASIS\n"
    "  merge      fold a chain of patches into one patch that applies to the basis of\n"
    "             the first; fails when the merge would need more than 64 MiB for\n"
    "             its piece list\n"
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

// Merges `patches` into `output`. Returns the library code; after a failure
// `*memory_exhausted` tells that the merged patch would need too much memory.
int Merge(const std::vector<std::string>& patches, const std::string& output, bool* memory_exhausted) {
  delta::PatchMerger merger;
  for (const std::string& p : patches) merger.AddPatch(p);
  merger.SetOutput(output);
  int rc = merger.mergeDeltas();
  *memory_exhausted = merger.memory_exhausted();
  return rc;
}

std::string MemoryReason() {
  return "the merged patch needs more than " + std::to_string(delta::kMergePieceBytes >> 20) +
         " MiB for its piece list (apply the chain with 'vesk delta patch', which then goes one patch at a time)";
}

// The share key from `path`: its raw bytes, 1 to 64 of them. Never printed.
bool ReadKeyFile(const std::string& path, std::string* key, std::string* error) {
  int fd = -1;
  FILE* f = fs_fopen(path.c_str(), "rb", &fd);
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

// The folder that holds `path`, where files made on the side of it go.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// patch --key-file: the stored-file pipeline, which deciphers every file
// beside OUTPUT, merges and applies, and leaves only OUTPUT behind.
int RunStoredPatch(const Args& args) {
  if (!args.reverse.empty()) return Fail("patch", "--reverse does not combine with --key-file");
  std::string key, error;
  if (!ReadKeyFile(args.key_file, &key, &error)) return Fail(args.key_file, error);
  const std::string& output = args.positional.back();
  const std::string folder = FolderOf(output);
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

// Applies one patch: `basis` + `patch` into `target`, with the reverse patch
// into `reverse` when it is not empty. Returns the library code.
int ApplyPatch(const std::string& basis, const std::string& patch, const std::string& target,
               const std::string& reverse) {
  delta::DeltaFileReader reader;
  reader.SetFiles(basis, patch);
  reader.AddCopyOutput(target);
  if (!reverse.empty()) reader.SetReversePatch(reverse);
  errno = 0;
  return reader.Read();
}

// Applies the chain `patches` to `basis` into `target` through a merge in
// memory, with scratch files (for long chains) beside `output`. Returns the
// library code; after a failure `*memory_exhausted` tells that the merged
// pieces would need too much memory.
int ApplyChain(const std::string& basis, const std::vector<std::string>& patches, const std::string& output,
               const std::string& target, bool* memory_exhausted) {
  delta::ChainFileReader reader;
  reader.SetBasis(basis);
  for (const std::string& p : patches) reader.AddPatch(p);
  reader.SetScratchFolder(FolderOf(output));
  reader.AddCopyOutput(target);
  errno = 0;
  int rc = reader.Read();
  *memory_exhausted = reader.memory_exhausted();
  return rc;
}

// Writes to `reverse` a patch that turns `content` back into `basis`: the
// delta of the basis against the content's signature. For chains applied
// one patch at a time, which have no merged patch to reverse.
int ReverseByDelta(const std::string& content, const std::string& basis, const std::string& reverse) {
  PendingOutput sig(reverse + ".sig");
  if (!sig.Create()) return delta::kIoError;
  delta::SimpleFileReader signer;
  signer.SetSource(content);
  signer.SetSignatureOutput(sig.path(), 0, 0);
  if (int rc = signer.Read(); rc != 0) return rc;
  delta::SimpleFileReader differ;
  differ.SetSource(basis);
  differ.SetDeltaOutput(reverse, sig.path());
  return differ.Read();
}

// Applies `patches` to `basis` one at a time, each step into a scratch file
// beside `output` (gone once the next step has read it), the last into
// `target`. For chains whose merged patch would need too much memory.
// Returns 0, or a failure line for Fail.
std::string ApplyOneByOne(const std::string& basis, const std::vector<std::string>& patches,
                          const std::string& output, const std::string& target) {
  std::string current = basis;
  std::unique_ptr<PendingOutput> previous;
  for (size_t i = 0; i < patches.size(); ++i) {
    std::unique_ptr<PendingOutput> step;
    std::string into = target;
    if (i + 1 < patches.size()) {
      step = std::make_unique<PendingOutput>(output + ".step");
      if (!step->Create()) return std::strerror(errno);
      into = step->path();
    }
    if (int rc = ApplyPatch(current, patches[i], into, ""); rc != 0) {
      return "applying " + patches[i] + " (patch " + std::to_string(i + 1) + " of " + std::to_string(patches.size()) +
             ") for " + output + ": " + Reason(rc, errno);
    }
    previous = std::move(step);  // the step before is read: it goes
    current = into;
  }
  return "";
}

// patch with a chain and no reverse patch: applied from its merge in memory.
int RunChain(const std::string& basis, const std::vector<std::string>& patches, const std::string& output) {
  bool memory_exhausted = false;
  {
    PendingOutput out(output);
    if (!out.Create()) return Fail(output, std::strerror(errno));
    const int rc = ApplyChain(basis, patches, output, out.path(), &memory_exhausted);
    if (rc == 0) return out.Commit() ? 0 : Fail(output, std::strerror(errno));
    if (!memory_exhausted) return Fail("applying " + Join(patches) + " to " + basis + " for " + output, Reason(rc, errno));
  }
  // Too costly to merge: the same result, one patch at a time, into a fresh file.
  PendingOutput out(output);
  if (!out.Create()) return Fail(output, std::strerror(errno));
  if (std::string failure = ApplyOneByOne(basis, patches, output, out.path()); !failure.empty())
    return Fail(output, failure);
  if (!out.Commit()) return Fail(output, std::strerror(errno));
  return 0;
}

int RunPatch(const Args& args) {
  if (args.positional.size() < 3) return Fail("patch", "expects BASIS PATCH... OUTPUT (see --help)");
  if (!args.key_file.empty()) return RunStoredPatch(args);
  const std::string& basis = args.positional[0];
  const std::string& output = args.positional.back();
  std::vector<std::string> patches(args.positional.begin() + 1, args.positional.end() - 1);
  if (patches.size() > 1 && args.reverse.empty()) return RunChain(basis, patches, output);
  PendingOutput merged(output + ".merged");
  std::string patch = patches[0];
  bool one_by_one = false;
  if (patches.size() > 1) {
    if (!merged.Create()) return Fail(output, std::strerror(errno));
    errno = 0;
    bool memory_exhausted = false;
    int rc = Merge(patches, merged.path(), &memory_exhausted);
    if (rc != 0 && !memory_exhausted)
      return Fail("merging " + Join(patches) + " for " + output, Reason(rc, errno));
    one_by_one = rc != 0;  // too costly to merge: the same result, one patch at a time
    patch = merged.path();
  }
  PendingOutput out(output);
  if (!out.Create()) return Fail(output, std::strerror(errno));
  PendingOutput reverse(args.reverse);
  if (!args.reverse.empty() && !reverse.Create()) return Fail(args.reverse, std::strerror(errno));
  if (one_by_one) {
    if (std::string failure = ApplyOneByOne(basis, patches, output, out.path()); !failure.empty())
      return Fail(output, failure);
    errno = 0;
    if (int rc = args.reverse.empty() ? 0 : ReverseByDelta(out.path(), basis, reverse.path()); rc != 0)
      return Fail("writing the reverse patch " + args.reverse, Reason(rc, errno));
  } else if (int rc = ApplyPatch(basis, patch, out.path(), args.reverse.empty() ? "" : reverse.path()); rc != 0) {
    return Fail("applying " + Join(patches) + " to " + basis + " for " + output, Reason(rc, errno));
  }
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
  bool memory_exhausted = false;
  if (int rc = Merge(patches, out.path(), &memory_exhausted); rc != 0)
    return Fail("merging " + Join(patches) + " into " + output, memory_exhausted ? MemoryReason() : Reason(rc, errno));
  if (!out.Commit()) return Fail(output, std::strerror(errno));
  return 0;
}

// Progress of a run over a large input, for a person at a terminal: a
// thread samples how far the library has read the input (the offset of the
// descriptor open on it) and draws on the terminal that standard error was
// before the run set it aside. Nothing happens when standard error is not a
// terminal or the input is small.
class InputProgress {
 public:
  InputProgress(const std::string& verb, const std::string& input) {
    constexpr off_t kLargeInput = 8 << 20;
    struct stat st;
    if (input.empty() || isatty(STDERR_FILENO) != 1 || stat(input.c_str(), &st) != 0 || st.st_size < kLargeInput) return;
    m_terminal = ::dup(STDERR_FILENO);
    if (m_terminal < 0) return;
    m_line = std::make_unique<terminal::ProgressLine>(verb, m_terminal);
    m_input = st;
    m_figures.bytes_total = static_cast<uint64_t>(st.st_size);
    m_watcher = std::thread([this] { Watch(); });
  }
  ~InputProgress() { Stop(false); }
  // Ends the display: the final figures stay after a success, the line goes
  // after a failure (its report follows).
  void Stop(bool succeeded) {
    if (!m_watcher.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_one();
    m_watcher.join();
    if (succeeded) {
      m_figures.bytes_done = m_figures.bytes_total;
      m_line->Finish(m_figures);
    } else {
      m_line->Clear();
    }
    m_line.reset();
    ::close(m_terminal);
  }

 private:
  // The furthest offset of a descriptor of this process open on the input.
  uint64_t InputOffset() const {
    uint64_t furthest = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return 0;
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      struct stat st;
      if (stat((std::string("/proc/self/fd/") + entry->d_name).c_str(), &st) != 0 || st.st_dev != m_input.st_dev ||
          st.st_ino != m_input.st_ino) {
        continue;
      }
      std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
      std::string key;
      uint64_t pos = 0;
      if (info >> key >> pos && key == "pos:" && pos > furthest) furthest = pos;
    }
    closedir(fds);
    return furthest;
  }
  void Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
      m_figures.bytes_done = std::max(m_figures.bytes_done, std::min(InputOffset(), m_figures.bytes_total));
      m_line->Update(m_figures);
      m_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_stop; });
    }
  }

  int m_terminal = -1;
  std::unique_ptr<terminal::ProgressLine> m_line;
  struct stat m_input {};
  terminal::ProgressFigures m_figures;
  std::thread m_watcher;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
};

// The input that a subcommand reads from start to end, whose offset tells
// how far it got; empty where there is none (patch and merge seek).
std::string SequentialInput(const std::string& name, const Args& args) {
  if ((name == "signature" || name == "encrypt" || name == "decrypt") && !args.positional.empty()) {
    return args.positional[0];
  }
  if (name == "delta" && args.positional.size() >= 2) return args.positional[1];
  return {};
}

// Runs `run` with standard error kept aside, so that a failure is reported
// as one line: ours, with the library's last message appended as the detail.
int RunWithOneLineReport(int (*run)(const Args&), const Args& args, InputProgress* progress) {
  std::fflush(stderr);
  int saved = ::dup(STDERR_FILENO);
  int capture = ::memfd_create("vesk-delta-stderr", MFD_CLOEXEC);
  if (saved < 0 || capture < 0 || ::dup2(capture, STDERR_FILENO) < 0) {
    if (saved >= 0) ::close(saved);
    if (capture >= 0) ::close(capture);
    const int rc = run(args);  // report as it comes
    progress->Stop(rc == 0);
    return rc;
  }
  int rc = run(args);
  progress->Stop(rc == 0);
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
    InputProgress progress(name, SequentialInput(name, args));
    return RunWithOneLineReport(sub.run, args, &progress);
  }
  return Fail(name, "unknown subcommand (see 'vesk delta --help')");
}

}  // namespace

VESK_COMMAND("delta", "signatures, deltas, patches and merges (rdiff-compatible)", RunDelta);
