#pragma once
// The warning about a USB serial adapter whose latency timer stays above
// 1 ms: every reply of the run waits for it, so a run of many records may
// take much longer than the line itself needs.
#include "workflows/step_context.h"

// Reads the adapter behind ctx.port and, when its timer is above 1 ms, tells
// the person what it costs a run of `exchanges` replies and how to lower it
// (ctx.ui.ShowNotice). Nothing for a network run, a plain UART or a timer
// the system does not tell.
void NoticeAdapterLatency(StepContext& ctx, unsigned exchanges);
