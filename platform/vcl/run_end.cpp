// The end of a run: see platform/run_end.h.
#include <platform/run_end.h>

#include <CGauges.h>
#include <Forms.hpp>
#include <platform/frontend.h>
#include <platform/interrupt.h>
#include <platform/process.h>
#include <platform/terminal.h>
#include <port/trace.h>

namespace Platform {
namespace {

// What the device took of the last connection, as far as the kernel tells.
std::string PortAccount(const TPortTally &tally) {
    if (!tally.Recorded)
        return "";
    if (tally.Taken < 0)
        return "; " + std::to_string(tally.Handed) +
               " bytes were handed to the port on its last connection (how many the device "
               "took is not known)";
    return "; the device took " + std::to_string(tally.Taken) + " of the " +
           std::to_string(tally.Handed) + " bytes handed to the port on its last connection";
}

} // namespace

std::string InterruptionLine(const std::string &Reason, const TCGauge *Gauge) {
    std::string text = Reason;
    if (Gauge && Gauge->Progress > Gauge->MinValue)
        text += " at " + std::to_string(Gauge->PercentDone) + "% (" +
                std::to_string(Gauge->Progress - Gauge->MinValue) + " of " +
                std::to_string(Gauge->MaxValue - Gauge->MinValue) + " bytes)";
    else
        text += " before any image data was confirmed";
    const TPortTally tally = LastPortTally();
    if (tally.StillQueued > 0)
        return text + PortAccount(tally) + "; the port is closed, but " +
               std::to_string(tally.StillQueued) +
               " bytes still queued in it could not be withdrawn and may yet reach the printer";
    return text + PortAccount(tally) + "; the port is closed and nothing more was sent";
}

int EndRun(int Status, const std::string &Program) {
    // A completed download whose "Checksum" or "Finish" did not reach its
    // reader (a full disk, a closed pipe) is not reported as a plain success.
    Status = EndingStatus(Status, Program);
    SetFrontEnd(nullptr);
    PortRules::StopTrace(Status);
    return Status;
}

int EndHeldRun() {
    LetGoForHeldStop();
    if (Application != nullptr)
        Application->ReportInterruption();
    const int status = 128 + InterruptSignal();
    PortRules::StopTrace(status);
    return status;
}

} // namespace Platform
