// How a server program (the release service, the development web service)
// learns that it must stop: SIGINT or SIGTERM, turned into a wait that
// returns, so the server can close its connections and exit 0 instead of
// dying half-way through a reply.
//
// CatchStopSignals once, on the main thread, before other threads start;
// WaitForStopSignal from that thread. Nothing here throws.
#ifndef PLATFORM_STOP_SIGNAL_H_
#define PLATFORM_STOP_SIGNAL_H_

namespace platform {

// From now on SIGINT and SIGTERM only mark the stop, and a write to a
// connection the client has closed fails with an error instead of ending
// the process (SIGPIPE is ignored).
void CatchStopSignals();
// Returns once a stop signal has arrived (at once when one came already).
void WaitForStopSignal();

}  // namespace platform

#endif  // PLATFORM_STOP_SIGNAL_H_
