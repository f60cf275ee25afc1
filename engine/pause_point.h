// Named points of the run where a test may stop the program, to kill it
// there or to change something at that very moment: with
// INSTALLER_PAUSE_AT=<name> in the environment, the thread that reaches the
// point writes "Paused at <name>" to standard error (through the console,
// platform/console.h, also when it is reserved) and sleeps until the process
// ends, or, with INSTALLER_RESUME_WHEN=<path> too, until a file appears at
// <path>, and then goes on. Without the variable a point costs one
// environment look-up.
//
// The points: "unzip" (after the first item of the package is unpacked, on
// the worker), "spans" (the first bytes of a delta update's changes
// arrived, on the worker), "before-exchange" (the user's files are carried
// over and the marker is written, the live folder not yet replaced),
// "after-exchange" (replaced, nothing registered), "registration" (version
// file written, entries not yet).
//
// Any thread; never returns when it pauses without a file to wait for;
// never throws.
#ifndef ENGINE_PAUSE_POINT_H_
#define ENGINE_PAUSE_POINT_H_

void PausePoint(const char* name);

#endif  // ENGINE_PAUSE_POINT_H_
