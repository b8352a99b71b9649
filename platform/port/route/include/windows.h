// The system's windows.h, with the port calls sent through the port's rules
// (port/rules.h). Only the port library (TCom) sees this header.
#pragma once

#include_next <windows.h>

#include <port/rules.h>

#define CreateFileA PortRules::CreateFileA
#define WriteFile PortRules::WriteFile
#define CloseHandle PortRules::CloseHandle
#define PurgeComm PortRules::PurgeComm
#define SetCommTimeouts PortRules::SetCommTimeouts
#define GetCommTimeouts PortRules::GetCommTimeouts
#define SetCommMask PortRules::SetCommMask
