/*
 * Wraps single-purpose platform calls into std::string, bool and 0/-1 results. Calls that fill a
 * caller's buffer use fixed stack buffers that are then copied into strings, and those answering a
 * path share AskPath. Each public function holds SdkLock while it calls the platform. Failures are
 * logged with the QLIBCErrGet code, except in ReadIdentityKey, which writes to syslog.
 */
#include "sdk/platform_wrappers.h"

#include <arpa/inet.h>
#include <syslog.h>

#include <cstdio>
#include <memory>

#include "common/platform_path.h"
#include "fsutil/logger.h"
#include "platform/accounts.h"
#include "platform/key_value.h"
#include "platform/platform_error.h"
#include "platform/shares.h"
#include "sdk/reentrant_mutex.h"

namespace SDK {
namespace {

constexpr char kComponent[] = "default_component";

// Reads one key into `*value` through a buffer of `size` bytes. True on success;
// a failure is logged in the style of the identity reader.
bool ReadIdentityKey(const char* fixed_path, const char* key, size_t size, std::string* value) {
  // The buffer is sized up front, and the result is copied only up to its first NUL, so the string
  // carries no trailing zero bytes.
  std::string buf(size, '\0');
  const std::string path = PlatformPath(fixed_path);
  // This key-value reader reports success as 1, not 0.
  if (QLIBCFileGetKeyValue(path.c_str(), key, buf.data(), buf.size()) == 1) {
    value->assign(buf.c_str());
    return true;
  }
  // This failure goes to syslog rather than the package logger, naming the key, the platform code
  // and the resolved path.
  syslog(LOG_ERR, "%s:%d Get %s Fail[0x%04X %s:%d]", "sdk-cpp", __LINE__, key, QLIBCErrGet(), path.c_str(), 0);
  return false;
}

// What a platform call that answers a path writes for `arg` into a buffer of
// 4096 bytes; empty after logging "<call>(<arg>): Error code <code>" when
// the call fails.
std::string AskPath(const char* call, int (*get)(const std::string&, char*, size_t), const std::string& arg) {
  SdkLock lock;
  char buf[4096];
  // An empty string is the only failure signal callers get; the platform's code reaches only the
  // log.
  if (get(arg, buf, sizeof buf) != 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): %s(%s): Error code %d\n", call, arg.c_str(), QLIBCErrGet());
    return std::string();
  }
  return buf;
}

}  // namespace

int ConvertLoginName(const std::string& login, std::string* name) {
  SdkLock lock;
  char buf[1024];
  if (ORVAUserLoginNameConvert(login, buf, sizeof buf) != 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): ORVAUserLoginNameConvert(%s): Error code %d\n", login.c_str(),
               QLIBCErrGet());
    return -1;
  }
  std::string converted = buf;
  const size_t at = converted.find('@');
  // An '@' with no '.' after it, as in "bob@WORKGROUP", skips the FQDN conversion.
  if (at != std::string::npos && converted.find('.', at) != std::string::npos) {
    if (ORVAWinsUserNameFqdn2Netbios(converted, buf, sizeof buf) != 0) {
      TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): ORVAWinsUserNameFqdn2Netbios(%s): Error code %d\n",
                 converted.c_str(), QLIBCErrGet());
      return -1;
    }
    converted = buf;
  }
  // `converted` was copied out of buf before buf is reused here.
  if (QLIBUserRealNameGet(converted, buf, sizeof buf) == 0) {
    *name = buf;
    return 0;
  }
  // A failed real-name lookup is not logged; only this account lookup decides failure.
  std::unique_ptr<OrvaUser> user;
  if (ORVAUserGet(converted, &user) != 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): ORVAUserGet(%s): %d\n", converted.c_str(), QLIBCErrGet());
    return -1;
  }
  *name = user->name;
  return 0;
}

int GetSystemIdentity(SystemIdentity* out) {
  SdkLock lock;
  SystemIdentity id;
  // ReadIdentityKey comes before `ok` in each &&, so every key is read and each missing one is
  // logged even after an earlier failure.
  bool ok = ReadIdentityKey("/etc.defaults/orvainfo.conf", "unique", 128, &id.unique);
  ok = ReadIdentityKey("/etc.defaults/VERSION", "buildnumber", 64, &id.build_number) && ok;
  ok = ReadIdentityKey("/etc.defaults/VERSION", "majorversion", 16, &id.major_version) && ok;
  ok = ReadIdentityKey("/etc.defaults/VERSION", "minorversion", 16, &id.minor_version) && ok;
  ok = ReadIdentityKey("/etc.defaults/VERSION", "smallfixnumber", 16, &id.small_fix_number) && ok;
  // Failure is 0 and success 1, the reverse of the 0/-1 results elsewhere here, and `*out` is
  // written only when all five keys were read.
  if (!ok) return 0;
  *out = std::move(id);
  return 1;
}

std::string GetUserHomePath(const std::string& user) {
  return AskPath("ORVAServiceHomePathGet", ORVAServiceHomePathGet, user);
}

bool IsAdminGroupMember(const std::string& name) {
  SdkLock lock;
  const int rc = QLIBGroupIsAdminGroupMem(name);
  // A negative answer is an error and is logged. Any answer other than 1, errors included, counts
  // as not a member.
  if (rc < 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): QLIBGroupIsAdminGroupMem(%s): Error code %d\n", name.c_str(),
               QLIBCErrGet());
  }
  return rc == 1;
}

int GetGroupMembers(gid_t gid, std::vector<std::string>* members) {
  SdkLock lock;
  std::unique_ptr<OrvaGroup> group;
  if (ORVAGroupGetByGID(gid, &group) != 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Fail to get group info by id %u\n", static_cast<unsigned>(gid));
    return -1;
  }
  *members = group->members;
  return 0;
}

int GetBandwidthSetting(int id, OrvaBandwidthConfig* out) {
  SdkLock lock;
  if (ORVABandwidthConfigGet(id, out) != 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): ORVABandwidthConfigGet(%d) failed.", id);
    return -1;
  }
  return 0;
}

std::string GetSharePath(const std::string& name) { return AskPath("ORVASharePathGet", ORVASharePathGet, name); }

bool IsUserExpired(const std::string& name) {
  SdkLock lock;
  const int rc = ORVAUserCheckExpired(name);
  // A negative answer means the check itself failed. Any other non-zero answer means expired.
  if (rc < 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): ORVAUserCheckExpired(%s): %d\n", name.c_str(), QLIBCErrGet());
    return false;
  }
  return rc != 0;
}

std::string ResolvePath(const std::string& path) { return AskPath("ORVAPathResolve", ORVAPathResolve, path); }

bool HasAppPrivilege(const std::string& user, const std::string& ip) {
  SdkLock lock;
  const int rc = QLIBAppPrivUserHas(user, kAppPrivilege, ip);
  // As in IsAdminGroupMember, an error is logged and read as no privilege.
  if (rc < 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): QLIBAppPrivUserHas(%s): Error code %d\n", user.c_str(),
               QLIBCErrGet());
  }
  return rc == 1;
}

int GrantAppPrivilege(const std::string& user) {
  SdkLock lock;
  if (QLIBAppPrivUserAddOne(user, kAppPrivilege) != 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): QLIBAppPrivUserAddOne(%s): Error code %d\n", user.c_str(),
               QLIBCErrGet());
    return -1;
  }
  return 0;
}

bool IsOtpEnforced(const std::string& user) {
  SdkLock lock;
  char option[64];
  const int rc = QLIBCFileGetKeyValue(PlatformPath("/etc/orvainfo.conf").c_str(), "otp_enforce_option", option,
                                      sizeof option);
  // A missing file or key means no one-time password is required, and it is not logged.
  if (rc != 1) return false;
  const std::string value = option;
  if (value == "user") return true;
  // Any other value requires none. The group check here is called directly, so its error is not
  // logged and means not enforced.
  return value == "admin" && QLIBGroupIsAdminGroupMem(user) == 1;
}

// Reads five settings in a fixed order through one shared buffer and stops at the first failure.
// `*out` is replaced only after all five and the domain list were read.
int GetDirectoryInfo(DirectoryInfo* out) {
  SdkLock lock;
  DirectoryInfo info;
  char buf[1024];
  struct Field { const char* call; int (*get)(char*, size_t); std::string* value; };
  const Field fields[] = {
      {"ORVALDAPUriGet", ORVALDAPUriGet, &info.ldap_uri},
      {"ORVALDAPLoginSuffixGet", ORVALDAPLoginSuffixGet, &info.ldap_suffix},
      {"ORVALDAPDomainName", ORVALDAPDomainName, &info.ldap_domain},
      {"ORVAWorkgroupGet", ORVAWorkgroupGet, &info.workgroup},
      {"ORVAWinsDomSIDGet", ORVAWinsDomSIDGet, &info.domain_sid},
  };
  for (const Field& f : fields) {
    if (f.get(buf, sizeof buf) != 0) {
      TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): %s: Error code %d\n", f.call, QLIBCErrGet());
      return -1;
    }
    *f.value = buf;
  }
  if (ORVAWinsEnumAllDomains(&info.domains) != 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): ORVAWinsEnumAllDomains: Error code %d\n", QLIBCErrGet());
    return -1;
  }
  *out = std::move(info);
  return 0;
}

int GetPeerAddress(int fd, std::string* ip, int* port, std::string* via) {
  OrvaPeerAddr peer;
  {
    // Only the relay lookup runs under the lock; the formatting after it touches only local data.
    SdkLock lock;
    if (ORVARelayServiceGetAddrInfoByPeerFd(fd, &peer) != 0) {
      TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): ORVARelayServiceGetAddrInfoByPeerFd(%d): Error code %d\n", fd,
                 QLIBCErrGet());
      return -1;
    }
  }
  char text[64];
  if (peer.addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer.addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
    // sin_addr is stored in network order, so printing its bytes in memory order gives the usual
    // dotted form, such as 127.0.0.1.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    *port = ntohs(in->sin_port);
  } else if (peer.addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer.addr);
    const unsigned char* b = in6->sin6_addr.s6_addr;
    std::string joined;
    // IPv6 is written as eight groups of four hex digits, keeping leading zeros and with no "::"
    // shortening. For example, ::1 becomes 0000:0000:0000:0000:0000:0000:0000:0001, which is 39
    // characters and fits in text.
    for (int i = 0; i < 16; i += 2) {
      char group[8];
      std::snprintf(group, sizeof group, "%02x%02x", b[i], b[i + 1]);
      if (i > 0) joined += ':';
      joined += group;
    }
    std::snprintf(text, sizeof text, "%s", joined.c_str());
    *port = ntohs(in6->sin6_port);
  } else {
    TESS_ERROR(kComponent, "[ERROR] sdk-impl-6-0(%d): unknown family (%d)\n", static_cast<int>(peer.addr.ss_family));
    return -1;
  }
  *ip = text;
  *via = peer.via == kPeerRelay ? "(relay)" : peer.via == kPeerHolePunching ? "(hole punching)" : "(direct)";
  return 0;
}

}  // namespace SDK
