// What the platform keeps for the whole process: its standard streams, the
// task the application runs, and the account of the last port connection.
#pragma once

namespace Platform {

// Makes descriptors 0, 1 and 2 valid, opening /dev/null on any that is closed,
// so that no descriptor the program opens later takes a standard stream's
// number. Called first thing in main, before anything else is opened.
void ReserveStandardStreams();

// `fd` itself if it is above 2, else a close-on-exec duplicate above 2 (and
// `fd` is closed); -1 with errno set when no duplicate can be made.
int AboveStandardStreams(int fd);

// The task the application runs (its main form's activation handler) has
// returned or raised, or turned to its user with a message: the platform lets
// go of what it kept for the whole task, such as a port's claim across a
// pause. Process exit does the same.
void EndOfTask();
// Registers what EndOfTask runs, in the order registered, each hook once
// however often it is registered.
void OnEndOfTask(void (*hook)());

// A run stopped while its main thread is held (on Windows the stop comes from
// another thread, and the main thread may be inside a call that never
// returns): what the main thread keeps open is let go by the code that opened
// it (the port's rules close their connections, so that the tally and the
// trace end as when the run unwinds). One hook; a later call replaces it.
void OnHeldStop(void (*hook)());
void LetGoForHeldStop();

// What the last port connection took: Handed bytes were given to the system;
// Taken of them reached the device as far as the system tells (a tty's queue,
// a pipe's content, a file's writes), or -1 when it does not tell;
// StillQueued of them were left in a queue that could not be withdrawn (a
// pipe keeps what it holds) when the connection ended early: they may yet
// reach the device.
struct TPortTally {
    unsigned long long Handed = 0;
    long long Taken = -1;
    unsigned long long StillQueued = 0;
    bool Recorded = false; // false until a connection has closed
};
void RecordPortTally(const TPortTally &Tally);
TPortTally LastPortTally();

} // namespace Platform
