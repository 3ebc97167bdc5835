/*
 * Reads three account-service switches from the platform settings file; a switch is on only when
 * the key check for "yes" returns 1.
 */
#include "userdb/platform_services.h"

#include "common/platform_path.h"
#include "platform/key_value.h"

namespace {

constexpr char kSettingsFile[] = "/etc/orvainfo.conf";

bool IsFlagSet(const char* key) {
  return QLIBCFileCheckKeyValue(PlatformPath(kSettingsFile).c_str(), key, "yes") == 1;
}

}  // namespace

bool IsLdapClientEnabled() { return IsFlagSet("ldap_enabled"); }
bool IsDomainEnabled() { return IsFlagSet("domain_enabled"); }
bool IsUserHomeEnabled() { return IsFlagSet("userHomeEnable"); }
