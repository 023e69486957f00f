// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The whole backend error hierarchy in one include.
#pragma once

#include "api_errors/api_error.h"
#include "api_errors/client_refusals.h"
#include "api_errors/from_problem.h"
#include "api_errors/problem_errors.h"
#include "api_errors/recovery_errors.h"
#include "api_errors/sealed_refusals.h"
#include "api_errors/two_factor_errors.h"
#include "api_errors/typed_refusal.h"
