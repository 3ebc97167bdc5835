#include "sdk/sdk_user_impl.h"

#include "sdk/reentrant_mutex.h"

namespace SDK {

bool SDKUserImpl::IsExpired() const {
  if (!m_record) return false;
  SdkLock lock;
  return ORVAUserCheckExpired(m_record->name) != 0;
}

}  // namespace SDK
