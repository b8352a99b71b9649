//---------------------------------------------------------------------------
#include <stdio.h>

#include <SysUtils.hpp>

#include "TCom.h"
//---------------------------------------------------------------------------
TCom::TCom() : Handle(INVALID_HANDLE_VALUE) {}
//---------------------------------------------------------------------------
TCom::~TCom() {
    // Destruction releases the port, so output still queued is discarded rather than sent.
    Release();
}
//---------------------------------------------------------------------------
void TCom::Release() {
    // Release is for failure paths: it purges queued output before closing. Resetting Handle makes
    // a second call, including the destructor's, do nothing.
    if (Handle != INVALID_HANDLE_VALUE) {
        // After a failure nothing more of the stream may reach the printer.
        PurgeComm(Handle, PURGE_TXABORT | PURGE_TXCLEAR);
        CloseHandle(Handle);
        Handle = INVALID_HANDLE_VALUE;
    }
}
//---------------------------------------------------------------------------
void TCom::Close() {
    if (Handle != INVALID_HANDLE_VALUE) {
        // Handle is cleared before CloseHandle, so that if the close fails and throws, the object
        // already counts as closed.
        HANDLE Port = Handle;
        Handle = INVALID_HANDLE_VALUE;
        // Bytes still queued when the device gave up have not reached the
        // printer: that is a failed transfer, not a finished one.
        if (!CloseHandle(Port))
            throw Exception("Time Out.   Printer not ready.", PortRules::LastCause());
    }
}
//---------------------------------------------------------------------------
void TCom::Open(const char *Name) {
    // Any previously opened port is closed first, and that close can itself throw.
    Close();
    Handle = CreateFileA(Name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
    if (Handle == INVALID_HANDLE_VALUE)
        throw Exception(AnsiString("Open ") + Name + " fault", PortRules::LastCause());

    SetCommMask(Handle, EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_BREAK | EV_ERR);
    COMMTIMEOUTS Timeouts;
    GetCommTimeouts(Handle, &Timeouts);
    // Writes may take up to 100 ms per byte plus 200 ms. For example, a 10-byte write has 1200 ms
    // before WriteFile returns short or fails.
    Timeouts.ReadIntervalTimeout = 200;
    Timeouts.ReadTotalTimeoutMultiplier = 100;
    Timeouts.ReadTotalTimeoutConstant = 200;
    Timeouts.WriteTotalTimeoutMultiplier = 100;
    Timeouts.WriteTotalTimeoutConstant = 200;
    SetCommTimeouts(Handle, &Timeouts);
}
//---------------------------------------------------------------------------
void TCom::OpenPort(int Index) {
    char Name[100];
    // Index 0 opens LPT1 and 5 opens LPT2; any other value opens COM with that number, so 3 gives
    // "COM3".
    if (Index == 0)
        snprintf(Name, sizeof Name, "LPT1");
    else if (Index == 5)
        snprintf(Name, sizeof Name, "LPT2");
    else
        snprintf(Name, sizeof Name, "COM%d", Index);
    Open(Name);
}
//---------------------------------------------------------------------------
void TCom::Write(const void *Buffer, int Count) {
    DWORD Written = 0;
    // A negative count is treated as zero instead of wrapping to a huge DWORD.
    DWORD Wanted = Count > 0 ? DWORD(Count) : 0;
    // A failed write releases the port. A short write, such as a timeout, throws but leaves the
    // port open.
    if (!WriteFile(Handle, Buffer, Wanted, &Written, NULL)) {
        Release();
        throw Exception("Time Out.   Printer not ready.", PortRules::LastCause());
    }
    if (Written < Wanted)
        throw Exception("Printer not ready.", PortRules::LastCause());
}
//---------------------------------------------------------------------------
void TCom::WriteByte(unsigned char Value) {
    DWORD Written = 0;
    // Same handling as Write, for a single byte.
    if (!WriteFile(Handle, &Value, 1, &Written, NULL)) {
        Release();
        throw Exception("Time Out.  Printer not ready.", PortRules::LastCause());
    }
    if (Written != 1)
        throw Exception("Printer not ready.", PortRules::LastCause());
}
//---------------------------------------------------------------------------
