#pragma once
// How the terminal tells what a look at the module after its update found.
// The looks themselves are steps of the core run (workflows/verify.h,
// baseunit/slot_verify.h).
#include "workflows/verify.h"

enum class ReadBackOutcome { Agrees, Differs, NoAnswer };
