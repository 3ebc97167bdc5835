/*
 * A null record is never expired; otherwise IsUserExpired decides.
 */
#include "sdk/sdk_user_impl.h"

#include "sdk/platform_wrappers.h"

namespace SDK {

bool SDKUserImpl::IsExpired() const {
  if (!m_record) return false;
  return IsUserExpired(m_record->name);
}

}  // namespace SDK
