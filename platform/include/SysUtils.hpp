// Strings and the exception classes that carry failures to the user.
#pragma once

#include <exception>
#include <string>

// Windows' compilers know __fastcall and __int64 (mingw-w64 as macros, which
// the headers above have defined); elsewhere they are given here.
#ifndef __fastcall
#define __fastcall
#endif
#ifndef __int64
typedef long long __int64;
#endif

typedef std::string AnsiString;

// The base of every failure the program reports; Message is the user's text,
// which never changes; Cause, where the program knows it, says why on a line
// of its own (the device and what went wrong), or is empty.
class Exception : public std::exception {
public:
    explicit Exception(const AnsiString &Msg) : Message(Msg) {}
    Exception(const AnsiString &Msg, const AnsiString &Cause_) : Message(Msg), Cause(Cause_) {}
    const char *what() const noexcept override { return Message.c_str(); }
    AnsiString Message;
    AnsiString Cause;
};

// The silent exception: it unwinds without a message of its own. The platform
// raises it when the program is interrupted.
class EAbort : public Exception {
public:
    explicit EAbort(const AnsiString &Msg = "Operation aborted") : Exception(Msg) {}
};

// A stored form description that cannot be read.
class EReadError : public Exception {
public:
    using Exception::Exception;
};

class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};
