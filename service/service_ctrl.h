// Service control as the package's programs use it: the status queries, the
// settings, the daemons, the freeze file and the enable and disable flows.
// The queries that the repository readers need are also available without
// the namespace.
#pragma once

#include "service/daemon_control.h"
#include "service/daemon_messages.h"
#include "service/database_upgrade.h"
#include "service/port_conflict.h"
#include "service/service_flow.h"
#include "service/service_paths.h"
#include "service/service_settings.h"
#include "service/service_status.h"
#include "service/view_freeze.h"
#include "service/volume_usable.h"

using service::GetDbVolume;
using service::GetServiceStatus;
using service::IsMovingDb;
using service::IsUpgrading;
