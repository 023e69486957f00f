// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/json/json.h"
