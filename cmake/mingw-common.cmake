# What both mingw-w64 toolchain files share: the programs are linked
# statically (they need no DLL beyond Windows' own) and target Windows Vista
# (6.0), the oldest they run on: the headers offer nothing later, and the PE
# headers name 6.0 as the OS and subsystem version. The C++ run-time imports
# GetTickCount64 and the programs CancelSynchronousIo, both new in Vista;
# tools/ci-windows checks every import against tools/windows-imports.txt.
set(FWD_WINDOWS_VERSION 0x0600)
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=${FWD_WINDOWS_VERSION} -DWINVER=${FWD_WINDOWS_VERSION}")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--major-os-version,6,--minor-os-version,0,--major-subsystem-version,6,--minor-subsystem-version,0")
