// How a run ends, the same on every system: the entry routine has returned
// (completed, failed, interrupted while it unwound), or the run was stopped
// from another thread while the main thread is held (Windows). Each gives the
// process's exit status; the system's start-up then does what is its own
// (the console's modes put back, the process ended).
#pragma once

#include <string>

class TCGauge;

namespace Platform {

// The line that says how an interrupted run ended, after `Reason` ("interrupted
// by SIGINT"): how far the gauge had got, what the device took of the last
// connection, and whether anything queued may still reach the printer.
std::string InterruptionLine(const std::string &Reason, const TCGauge *Gauge);

// After the entry routine: a completed download whose output was lost is a
// failure (EndingStatus), the front-end goes, and the trace ends with the
// status.
int EndRun(int Status, const std::string &Program);

// A stop while the main thread is held: the open port is closed through the
// port's rules (nothing more sent; the tally and the trace say so), the
// interruption's line is shown, and the trace ends, as when a run unwinds.
int EndHeldRun();

} // namespace Platform
