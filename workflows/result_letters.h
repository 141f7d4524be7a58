#pragma once
// Error boxes for a result letter that the module returned for a programming
// or erasing step. Each returns the code its box carries.
#include "workflows/step_context.h"

int ReportProgrammingError(StepWindow& ui, char letter);
int ReportErasingError(StepWindow& ui, char letter);
