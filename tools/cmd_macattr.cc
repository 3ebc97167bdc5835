// `vesk macattr`: shows the Mac metadata an AppleDouble file or a side file
// holds, and converts between a Mac client's AppleDouble file and the side
// files of an item.
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fsutil/file_replacement.h"
#include "fsutil/logger.h"
#include "fsutil/string_util.h"
#include "macattr/ad_utility.h"
#include "macattr/file_converter.h"
#include "tools/vesk_command.h"

namespace {

// Inspects and converts Mac metadata. RunMacAttr strips an optional leading --verbose and silences
// or enables the converters' log before dispatching to Show, ToSide or ToAppleDouble. Each of
// these reports failures through Failed and results as one JSON line through PrintLine. Show reads
// with a converter that keeps every attribute, then marks each one by asking the default
// ConvertFilter whether a conversion would skip it. ToAppleDouble writes into a FileReplacement
// beside the target and commits it only when the conversion wrote something.
constexpr const char* kUsage =
    "usage: vesk macattr [--verbose] show FILE\n"
    "       vesk macattr [--verbose] to-side APPLEDOUBLE ITEM\n"
    "       vesk macattr [--verbose] to-appledouble ITEM APPLEDOUBLE\n"
    "\n"
    "show            reads FILE (an AppleDouble file or a side file) and prints one\n"
    "                JSON line: {\"file\",\"filler\",\"finder_info\" (hex),\n"
    "                \"attributes\":[{\"name\",\"name_hex\",\"size\",\"kept\"}],\n"
    "                \"resource_fork_size\"}; \"kept\" is false for attributes that\n"
    "                conversions leave behind.\n"
    "to-side         writes the side files of ITEM from APPLEDOUBLE.\n"
    "to-appledouble  writes APPLEDOUBLE from the side files of ITEM; when ITEM has\n"
    "                no Mac metadata nothing is written. Prints one JSON line\n"
    "                {\"item\",\"apple_double\",\"written\"}.\n"
    "\n"
    "--verbose shows the converters' log on standard error. Exit status: 0 done,\n"
    "1 the file could not be read or written, 2 bad arguments.\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "vesk macattr: %s (see 'vesk macattr --help')\n", problem);
  return 2;
}

// Exit status 1 covers files that could not be read or written.
int Failed(const std::string& what) {
  std::fprintf(stderr, "vesk macattr: %s\n", what.c_str());
  return 1;
}

std::string Hex(const uint8_t* bytes, size_t size) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

void PrintLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // Empty indentation makes the writer emit the whole value on one line.
  builder["indentation"] = "";
  std::printf("%s\n", Json::writeString(builder, value).c_str());
}

int Show(const std::string& path) {
  AppleDoubleConverter converter;
  // KeepAllFilter makes the read report every attribute, including those a conversion would leave
  // behind.
  converter.SetFilter(std::make_unique<KeepAllFilter>());
  MacAttribute m;
  if (converter.ReadAppleDouble(path, &m) < 0) return Failed("cannot read '" + path + "' as an AppleDouble file");
  const ConvertFilter conversion_filter;
  Json::Value out(Json::objectValue);
  out["file"] = path;
  // The 16 filler bytes are copied raw from the header, zero bytes included; the JSON writer
  // escapes them.
  out["filler"] = std::string(reinterpret_cast<const char*>(converter.header().filler), 16);
  out["finder_info"] = Hex(m.finder_info().data(), FinderInfo::kSize);
  Json::Value attributes(Json::arrayValue);
  for (const ExtendedAttribute& a : m.attributes()) {
    Json::Value entry(Json::objectValue);
    entry["name"] = a.name();
    entry["name_hex"] = Hex(reinterpret_cast<const uint8_t*>(a.name().data()), a.name().size());
    entry["size"] = static_cast<Json::UInt64>(a.size());
    // kept is judged against a default ConvertFilter, the filter that conversions apply.
    entry["kept"] = !conversion_filter.ShouldSkip(a.name());
    attributes.append(entry);
  }
  out["attributes"] = attributes;
  out["resource_fork_size"] = m.resource_fork().size();
  PrintLine(out);
  return 0;
}

int ToSide(const std::string& apple_double, const std::string& item) {
  if (Mac2OrvaEAConvert(apple_double, item) < 0) {
    return Failed("cannot convert '" + apple_double + "' into the side files of '" + item + "'");
  }
  return 0;
}

int ToAppleDouble(const std::string& item, const std::string& apple_double) {
  // Converted into a fresh file beside the target, which is replaced only
  // when there was metadata to write: a failure leaves the target as it was.
  FileReplacement converted;
  // The temporary file is created beside the target with mode 0600.
  if (converted.Create(apple_double, 0600) != 0) {
    return Failed("cannot create a file beside '" + apple_double + "': " + std::strerror(errno));
  }
  if (Orva2MacEAConvert(item, converted.temp_path()) < 0) {
    return Failed("cannot convert the side files of '" + item + "' into '" + apple_double + "'");
  }
  struct stat st;
  // The temporary file's size, read through its open descriptor, tells whether the converter found
  // any metadata to write.
  const bool written = fstat(converted.fd(), &st) == 0 && st.st_size > 0;  // a written file is never empty
  // Nothing is committed when the result is empty, so the target stays as it was and "written" is
  // false.
  if (written && converted.Commit(Durability::kSynced) != 0) {
    return Failed("cannot move the result to '" + apple_double + "': " + std::strerror(errno));
  }
  Json::Value out(Json::objectValue);
  out["item"] = item;
  out["apple_double"] = apple_double;
  out["written"] = written;
  PrintLine(out);
  return 0;
}

int RunMacAttr(int argc, char** argv) {
  int first = 1;
  bool verbose = false;
  // --verbose is only recognised as the very first argument, before the subcommand.
  if (first < argc && std::strcmp(argv[first], "--verbose") == 0) {
    verbose = true;
    ++first;
  }
  if (first >= argc) return Usage("missing subcommand");
  const std::string_view command = argv[first];
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // args counts the arguments after the subcommand, and arg points at the first of them.
  const int args = argc - first - 1;
  char** arg = argv + first + 1;

  // Results go to standard output; the converters' log only with --verbose.
  (void)Logger::Initialize(Logger::kStderr, "", "", 50);
  for (const char* component : {"adouble_debug", "worker_debug", "file_op_debug", "default_component"}) {
    // Each listed component gets level 0 unless --verbose is given; help exits before this point
    // and never touches the logger.
    Logger::log_level[component] = verbose ? Logger::kDebug : 0;
  }

  if (command == "show") {
    if (args != 1) return Usage("show takes one FILE");
    return Show(arg[0]);
  }
  if (command == "to-side") {
    if (args != 2) return Usage("to-side takes APPLEDOUBLE and ITEM");
    return ToSide(arg[0], arg[1]);
  }
  if (command == "to-appledouble") {
    if (args != 2) return Usage("to-appledouble takes ITEM and APPLEDOUBLE");
    return ToAppleDouble(arg[0], arg[1]);
  }
  return Usage(("unknown subcommand '" + std::string(command) + "'").c_str());
}

}  // namespace

VESK_COMMAND("macattr", "AppleDouble files and metadata side files", RunMacAttr);
