// Fuzzes the ACL text form kept in the version repository and the stored
// form of the platform ACL: parsing never fails badly, and whatever parses
// formats back to a text that parses to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/orva_acl.h"
#include "sdk/acl_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SDK::AclInfo acl;
  if (SDK::ParseAclText(&acl, text) == 0) {
    SDK::AclInfo back;
    if (SDK::ParseAclText(&back, SDK::FormatAclText(acl)) != 0 || !(back == acl)) std::abort();
    SDK::AclInfo merged;
    (void)SDK::MergeAcl(&merged, acl);        // results checked by the unit tests
    (void)SDK::MergeDomainAcl(&merged, acl);
  }
  OrvaAcl orva;
  if (ParseOrvaAcl(text, &orva) == 0) {
    OrvaAcl back;
    if (ParseOrvaAcl(FormatOrvaAcl(orva), &back) != 0 || FormatOrvaAcl(back) != FormatOrvaAcl(orva)) std::abort();
  }
  return 0;
}
