// The end of a run: see platform/run_end.h.
#include <platform/run_end.h>

#include <Forms.hpp>
#include <platform/frontend.h>
#include <platform/interrupt.h>
#include <platform/process.h>
#include <platform/terminal.h>
#include <port/trace.h>

namespace Platform {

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
