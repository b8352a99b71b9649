// Prints the output mode of the console behind the standard error, in hex, or
// "none" where the standard error is no console: the end-to-end case runs it
// before and after fwdownload.com on the same console.
#include <windows.h>

#include <cstdio>

int main() {
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode))
        std::printf("console mode: %lx\n", static_cast<unsigned long>(mode));
    else
        std::printf("console mode: none\n");
    return 0;
}
