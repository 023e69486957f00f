// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The whole backend error hierarchy in one include.
#pragma once

#include "api/errors/api_error.h"
#include "api/errors/client_refusals.h"
#include "api/errors/from_problem.h"
#include "api/errors/problem_errors.h"
#include "api/errors/recovery_errors.h"
#include "api/errors/sealed_refusals.h"
#include "api/errors/two_factor_errors.h"
#include "api/errors/typed_refusal.h"
