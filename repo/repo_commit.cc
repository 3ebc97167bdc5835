#include "repo/repo_commit.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "delta/delta_file_reader.h"
#include "delta/simple_file_reader.h"
#include "store/removal_list.h"
#include "store/store_file_util.h"
#include "fsutil/file_op.h"
#include "macattr/ad_utility.h"
#include "platform/version_db/portable_mode.h"
#include "platform/version_db/version_db.h"
#include "sdk/acl_info.h"
#include "sdk/share_cipher_key.h"
#include "userdb/user_manager.h"

namespace repo {
namespace {

constexpr char kMacMarker[] = "appledouble";

struct Owner {
  UserInfo user;
  std::string key;  // cipher key of an encrypted share, else empty
  db::ViewDBInterface view;
  db::FileDBInterface store;
  std::string tmp;  // scratch folder inside the store, on the store's volume
};

int OpenOwner(const std::string& text, Owner* owner, std::string* error) {
  const bool is_share = !text.empty() && text.front() == '@';
  const std::string name = is_share ? text.substr(1) : text;
  const int rc = is_share ? UserManager::GetShareUser(name, &owner->user) : UserManager::GetUser(name, &owner->user);
  if (rc < 0 || owner->user.view_id == 0) {
    *error = "unknown owner " + text + " (add it with add-user or add-share)";
    return -1;
  }
  if (db::Manager::GetViewDB(owner->user.view_id, owner->view) < 0 ||
      db::Manager::GetFileDB(owner->view.StoreUuid(), owner->store, false, "") < 0) {
    *error = "cannot open the view of " + text;
    return -1;
  }
  const bool encrypted = owner->user.user_type == UserManager::kShareUser &&
                         (owner->user.attribute & UserManager::kAttrEncryptedShare) != 0;
  if (encrypted && !SDK::GetShareCipherKey(name, &owner->key, 1)) {
    *error = "cannot get the cipher key of share " + name + " (is cloud-cached running?)";
    return -1;
  }
  owner->tmp = owner->store.folder() + "/tmp";
  if (mkdir(owner->tmp.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + owner->tmp;
    return -1;
  }
  return 0;
}

// Scratch files of one operation, removed when it returns.
class Scratch {
 public:
  explicit Scratch(const std::string& folder) : m_folder(folder) {}
  std::string New() {
    ustring path;
    (void)FSCreateTempPath(m_folder, &path);  // an empty path fails the step that uses it
    m_files.Add(path);
    return path;
  }

 private:
  std::string m_folder;
  RemovalList m_files;
};

int Md4OfFile(const std::string& path, std::string* hex) {
  delta::SimpleFileReader reader;
  reader.SetSource(path);
  reader.SetDigestOutput(hex);
  return reader.Read();
}

// Copies a plain file into the store's form (a container under `key`).
int StoreForm(const std::string& plain, const std::string& stored, const std::string& key) {
  if (key.empty()) return FSCopy(plain, stored, false) < 0 ? -1 : 0;
  FileOpStatus status;
  return DecryptFile(&status, plain, stored, key, true);
}

// The plain form of a stored file: itself, or a deciphered scratch copy.
int PlainForm(const std::string& stored, const std::string& key, Scratch* scratch, std::string* plain) {
  if (key.empty()) {
    *plain = stored;
    return 0;
  }
  *plain = scratch->New();
  FileOpStatus status;
  return DecryptFile(&status, stored, *plain, key, false);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A new newest content of `file_id`: a delta of `plain` against the signature
// of the current basis is applied to the basis with the reverse patch
// written on the side; the result becomes the basis.
int CommitContent(Owner& owner, uint64_t file_id, const std::string& plain, const std::string& md4,
                  uint64_t* content_id, std::string* error) {
  Scratch scratch(owner.tmp);
  const std::string basis = owner.store.BasisPath(file_id);
  uint64_t newest = 0;
  if (owner.store.NewestContent(file_id, &newest) < 0) return -1;
  if (newest == 0) {
    const std::string staged = scratch.New();
    if (StoreForm(plain, staged, owner.key) < 0 || owner.store.AddContent(file_id, "", content_id) < 0 ||
        rename(staged.c_str(), basis.c_str()) != 0) {
      *error = "cannot store " + plain;
      return -1;
    }
    return 0;
  }
  std::string old_plain;
  if (PlainForm(basis, owner.key, &scratch, &old_plain) < 0) {
    *error = "cannot read the stored basis " + basis;
    return -1;
  }
  const std::string signature = scratch.New();
  delta::SimpleFileReader sign;
  sign.SetSource(old_plain);
  sign.SetSignatureOutput(signature, 0, 0);
  const std::string patch = scratch.New();
  delta::SimpleFileReader diff;
  diff.SetSource(plain);
  diff.SetDeltaOutput(patch, signature);
  const std::string new_plain = scratch.New();
  const std::string reverse = scratch.New();
  std::string applied_md4;
  delta::DeltaFileReader apply;
  apply.SetFiles(old_plain, patch);
  apply.SetReversePatch(reverse);
  apply.AddCopyOutput(new_plain);
  apply.SetDigestOutput(&applied_md4);
  if (sign.Read() < 0 || diff.Read() < 0 || apply.Read() < 0 || applied_md4 != md4) {
    *error = "cannot compute the delta of " + plain;
    return -1;
  }
  std::string new_stored = new_plain, reverse_stored = reverse;
  if (!owner.key.empty()) {
    new_stored = scratch.New();
    reverse_stored = scratch.New();
    if (StoreForm(new_plain, new_stored, owner.key) < 0 || StoreForm(reverse, reverse_stored, owner.key) < 0) {
      *error = "cannot encipher the new content of " + plain;
      return -1;
    }
  }
  if (owner.store.AddContent(file_id, reverse_stored, content_id) < 0 ||
      rename(new_stored.c_str(), basis.c_str()) != 0) {
    *error = "cannot store the new content of " + plain;
    return -1;
  }
  return 0;
}

// Mac metadata of an item as a stored AppleDouble file; reuses the previous
// version's file when the bytes are the same.
int CommitMacAttr(Owner& owner, const std::string& apple_double, const db::Version* previous, db::Version* version,
                  std::string* error) {
  Scratch scratch(owner.tmp);
  const std::string bytes = ReadAll(apple_double);
  if (previous != nullptr && !previous->mac_attr.empty()) {
    std::string old_plain;
    const std::string old = db::Manager::GetFilePath(previous->mac_store_id, previous->mac_content_id);
    if (PlainForm(old, owner.key, &scratch, &old_plain) == 0 && ReadAll(old_plain) == bytes) {
      version->mac_attr = previous->mac_attr;
      version->mac_store_id = previous->mac_store_id;
      version->mac_content_id = previous->mac_content_id;
      return 0;
    }
  }
  uint64_t mac_id = 0;
  if (owner.store.NewMacFile(&mac_id) < 0 ||
      StoreForm(apple_double, db::Manager::GetFilePath(owner.store.uuid(), mac_id), owner.key) < 0) {
    *error = "cannot store the Mac metadata " + apple_double;
    return -1;
  }
  version->mac_attr = kMacMarker;
  version->mac_store_id = owner.store.uuid();
  version->mac_content_id = mac_id;
  return 0;
}

bool SameVersion(const db::Version& a, const db::Version& b) {
  return a.flags == b.flags && a.store_uuid == b.store_uuid && a.content_id == b.content_id && a.mtime == b.mtime &&
         a.uid == b.uid && a.gid == b.gid && a.mode == b.mode && a.acl == b.acl && a.mac_attr == b.mac_attr &&
         a.mac_store_id == b.mac_store_id && a.mac_content_id == b.mac_content_id;
}

struct ItemMeta {
  std::string apple_double;  // given AppleDouble file, or empty: the item's side files
  std::string acl;
  bool has_acl = false;
};

int CommitNode(Owner& owner, const std::string& local, const std::string& view_path, const ItemMeta& meta,
               std::vector<CommitRecord>* records, std::string* error) {
  struct stat st;
  if (lstat(local.c_str(), &st) != 0) {
    *error = "cannot read " + local;
    return -1;
  }
  const bool is_dir = S_ISDIR(st.st_mode);
  if (!is_dir && !S_ISREG(st.st_mode)) return 0;  // only files and folders are versioned
  db::Node node;
  if (owner.view.EnsureNode(view_path, is_dir, &node) < 0 || ((node.attr & db::kNodeFolder) != 0) != is_dir) {
    *error = "cannot record node " + view_path + " (a file and a folder cannot share a path)";
    return -1;
  }
  std::vector<db::Version> versions;
  if (owner.view.ListVersion(node.id, &versions, 1) < 0) return -1;
  const db::Version* previous = versions.empty() ? nullptr : &versions.back();
  const bool previous_live = previous != nullptr && (previous->flags & db::kVersionDeleted) == 0;

  db::Version version;
  version.node_id = node.id;
  version.flags = is_dir ? db::kVersionFolder : 0;
  version.mtime = static_cast<uint32_t>(st.st_mtime);
  version.uid = st.st_uid;
  version.gid = st.st_gid;
  version.mode = db::PosixModeToPortable(st.st_mode & 07777);
  if (meta.has_acl) {
    version.acl = meta.acl;
  } else {
    SDK::AclInfo acl;
    if (SDK::GetAcl(&acl, local) < 0) {
      *error = "cannot read the ACL of " + local;
      return -1;
    }
    version.acl = SDK::FormatAclText(acl);
  }

  Scratch scratch(owner.tmp);
  std::string apple_double = meta.apple_double;
  if (apple_double.empty() && HasMacAttr(local) == 1) {
    apple_double = scratch.New();
    if (Orva2MacEAConvert(local, apple_double) < 0) {
      *error = "cannot read the Mac metadata of " + local;
      return -1;
    }
  }
  if (!apple_double.empty() && CommitMacAttr(owner, apple_double, previous_live ? previous : nullptr, &version, error) < 0) {
    return -1;
  }

  if (!is_dir) {
    if (Md4OfFile(local, &version.md4) < 0) {
      *error = "cannot read " + local;
      return -1;
    }
    version.size = static_cast<uint64_t>(st.st_size);
    version.store_uuid = owner.store.uuid();
    if (previous_live && previous->content_id != 0 && previous->md4 == version.md4) {
      version.content_id = previous->content_id;
      version.store_uuid = previous->store_uuid;
    } else {
      auto with_content = std::find_if(versions.rbegin(), versions.rend(),
                                       [](const db::Version& v) { return v.content_id != 0; });
      uint64_t file_id = 0;
      const int found = with_content == versions.rend() ? owner.store.NewFile(&file_id)
                                                        : owner.store.FileOf(with_content->content_id, &file_id);
      if (found < 0 || CommitContent(owner, file_id, local, version.md4, &version.content_id, error) < 0) {
        if (error->empty()) *error = "cannot store the content of " + local;
        return -1;
      }
    }
  }
  if (previous_live && SameVersion(*previous, version)) return 0;
  if (owner.view.AddVersion(&version) < 0) {
    *error = "cannot record a version of " + view_path;
    return -1;
  }
  records->push_back({owner.user.view_id, node.id, version.sync_id, view_path, is_dir});
  return 0;
}

int CommitWalk(Owner& owner, const std::string& local, const std::string& view_path, const ItemMeta& meta,
               std::vector<CommitRecord>* records, std::string* error) {
  if (CommitNode(owner, local, view_path, meta, records, error) < 0) return -1;
  struct stat st;
  if (lstat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  std::vector<std::string> names;
  if (DIR* dir = opendir(local.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != "@eaDir") names.push_back(name);
    }
    closedir(dir);
  } else {
    *error = "cannot list " + local;
    return -1;
  }
  std::sort(names.begin(), names.end());
  const std::string base = view_path == "/" ? "" : view_path;
  for (const std::string& name : names) {
    if (CommitWalk(owner, local + "/" + name, base + "/" + name, ItemMeta{}, records, error) < 0) return -1;
  }
  return 0;
}

bool IsViewPath(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

Json::Value ToJson(const CommitRecord& record) {
  Json::Value out;
  out["view_id"] = Json::UInt64(record.view_id);
  out["node_id"] = Json::UInt64(record.node_id);
  out["sync_id"] = Json::UInt64(record.sync_id);
  out["path"] = record.path;
  out["is_dir"] = record.is_dir;
  return out;
}

int CommitTree(const std::string& owner_text, const std::string& local, const std::string& view_path,
               const CommitOptions& options, std::vector<CommitRecord>* records, std::string* error) {
  if (!IsViewPath(view_path) || view_path == "/") {
    *error = "VIEWPATH must begin with \"/\" and name an item";
    return -1;
  }
  Owner owner;
  if (OpenOwner(owner_text, &owner, error) < 0) return -1;
  ItemMeta top{options.apple_double, options.acl, options.has_acl};
  return CommitWalk(owner, local, view_path, top, records, error);
}

int DeleteTree(const std::string& owner_text, const std::string& view_path, std::vector<CommitRecord>* records,
               std::string* error) {
  Owner owner;
  if (OpenOwner(owner_text, &owner, error) < 0) return -1;
  std::vector<db::Node> nodes;
  if (!IsViewPath(view_path) || owner.view.ListSubtree(view_path, &nodes) < 0 || nodes.empty()) {
    *error = "no node " + view_path;
    return -1;
  }
  for (const db::Node& node : nodes) {
    std::vector<db::Version> versions;
    if (owner.view.ListVersion(node.id, &versions, 1) < 0) return -1;
    if (versions.empty() || (versions.back().flags & db::kVersionDeleted)) continue;
    db::Version deletion;
    deletion.node_id = node.id;
    deletion.flags = db::kVersionDeleted | (versions.back().flags & db::kVersionFolder);
    deletion.mtime = static_cast<uint32_t>(time(nullptr));
    deletion.uid = versions.back().uid;
    deletion.gid = versions.back().gid;
    deletion.mode = versions.back().mode;
    if (owner.view.AddVersion(&deletion) < 0) {
      *error = "cannot record the deletion of " + node.path;
      return -1;
    }
    records->push_back({owner.user.view_id, node.id, deletion.sync_id, node.path, (node.attr & db::kNodeFolder) != 0});
  }
  return 0;
}

int ListHistory(const std::string& owner_text, const std::string& view_path, std::vector<Json::Value>* lines,
                std::string* error) {
  Owner owner;
  if (OpenOwner(owner_text, &owner, error) < 0) return -1;
  std::vector<db::Node> nodes;
  if (!IsViewPath(view_path) || owner.view.ListSubtree(view_path, &nodes) < 0) {
    *error = "cannot list " + view_path;
    return -1;
  }
  if (nodes.empty() && view_path != "/") {  // an empty view has no root node yet
    *error = "no node " + view_path;
    return -1;
  }
  for (const db::Node& node : nodes) {
    std::vector<db::Version> versions;
    if (owner.view.ListVersion(node.id, &versions, 1) < 0) return -1;
    for (const db::Version& v : versions) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%04o", db::PortableModeToPosix(v.mode));
      Json::Value line;
      line["node_id"] = Json::UInt64(node.id);
      line["path"] = node.path;
      line["sync_id"] = Json::UInt64(v.sync_id);
      line["flags"] = Json::UInt64(v.flags);
      line["size"] = Json::UInt64(v.size);
      line["mtime"] = v.mtime;
      line["mode"] = mode;
      lines->push_back(line);
    }
  }
  return 0;
}

int VerifyOwner(const std::string& owner_text, VerifySummary* summary, std::string* error) {
  Owner owner;
  if (OpenOwner(owner_text, &owner, error) < 0) return -1;
  std::vector<db::Node> nodes;
  if (owner.view.ListSubtree("/", &nodes) < 0) {
    *error = "cannot list the view";
    return -1;
  }
  for (const db::Node& node : nodes) {
    std::vector<db::Version> versions;
    if (owner.view.ListVersion(node.id, &versions, 1) < 0) return -1;
    for (const db::Version& v : versions) {
      if (v.content_id == 0) continue;
      ++summary->checked;
      const std::string name = node.path + "@" + std::to_string(v.sync_id);
      db::FileDBInterface store;
      std::string basis, rebuilt, digest;
      std::vector<std::string> patches;
      FileOpStatus status;
      if (db::Manager::GetFileDB(v.store_uuid, store, false, "") < 0 ||
          store.GetPatchFiles(v.content_id, &basis, &patches) < 0) {
        summary->failures.push_back(name + ": not in the content store");
        continue;
      }
      if (PatchFile(&status, basis, patches, owner.key, owner.tmp, &rebuilt, &digest) < 0) {
        summary->failures.push_back(name + ": cannot be rebuilt");
        continue;
      }
      (void)unlink(rebuilt.c_str());
      if (digest != v.md4) {
        summary->failures.push_back(name + ": digest differs");
        continue;
      }
      ++summary->matched;
    }
  }
  return 0;
}

}  // namespace repo
