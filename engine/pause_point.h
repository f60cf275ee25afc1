// Named points of the run where a test may stop the program for good, to
// kill it there: with INSTALLER_PAUSE_AT=<name> in the environment, the
// thread that reaches the point writes "Paused at <name>" to standard error
// (through the console, platform/console.h, also when it is reserved)
// and sleeps until the process ends. Without the variable a point costs one
// environment look-up.
//
// The points: "unzip" (after the first item of the package is unpacked, on
// the worker), "before-exchange" (the marker is written, the live folder not
// yet replaced), "after-exchange" (replaced, nothing registered),
// "registration" (version file written, entries not yet).
//
// Any thread; never returns when it pauses; never throws.
#ifndef ENGINE_PAUSE_POINT_H_
#define ENGINE_PAUSE_POINT_H_

void PausePoint(const char* name);

#endif  // ENGINE_PAUSE_POINT_H_
