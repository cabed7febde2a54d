// All shared helpers at once.
#pragma once

#include "common/async.hpp"
#include "common/call.hpp"
#include "common/errors.hpp"
#include "common/form.hpp"
#include "common/late.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"
#include "common/types.hpp"
#include "common/values.hpp"
#include "common/with_block.hpp"
