// Which of the NAS's account services are on: the LDAP client, the Windows
// domain and the user-home service. Each is a "yes" flag of the platform's
// settings file PlatformPath("/etc/orvainfo.conf").
#pragma once

// True when the flag is "yes"; false when it is anything else, missing, or
// the file cannot be read.
bool IsLdapClientEnabled();
bool IsDomainEnabled();
bool IsUserHomeEnabled();
