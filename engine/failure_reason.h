// What every failure box says after its own sentence: a "What happened:"
// paragraph in words a person can check, then a "What to do:" paragraph
// with one next step. The sentences for the failures the engine meets
// often (a file operation refused by the system, a full disk, the
// network) are made here, so each box says them the same way.
//
// Pure functions over plain values: any thread; nothing throws but
// std::bad_alloc.
#ifndef ENGINE_FAILURE_REASON_H_
#define ENGINE_FAILURE_REASON_H_

#include <string>

#include "engine/shown_paths.h"
#include "query/network_failure.h"

struct FailureReason {
  std::string happened;
  std::string next;
};

inline constexpr char kWhatHappened[] = "What happened: ";
inline constexpr char kWhatToDo[] = "What to do: ";

// "What happened: <happened>\n\nWhat to do: <next>"; a part that is empty
// is left out, and so is the blank line before it.
std::string ReasonParagraphs(const FailureReason& reason);

// The usual next steps.
inline constexpr char kTryAgainLater[] = "Try again later.";
inline constexpr char kNewInstaller[] = "Ask the publisher for a new installer.";

// A failed file operation on `path` with the system's error `code`: where
// the case is known (platform::ClassifyFileError) a sentence of its own
// ("A file named 'Tarnwick' is in the way in ~/.local/share.") and the
// step that mends it; otherwise the system's words after the path.
FailureReason FileFailure(const ShownPaths& shown,
                          const std::string& path,
                          int code);

// The disk that holds `folder` is full (or its inodes, or the quota):
// `what` could not be written; `needed` (bytes, when known and above 0)
// says how much must be freed.
FailureReason NoSpaceFailure(const ShownPaths& shown,
                             const std::string& folder,
                             double needed = 0);
// "Free up space on the disk that holds <disk> and try again."
std::string FreeUpSpaceStep(const ShownPaths& shown, const std::string& folder);

// What the network failure means (ExplainNetworkFailure) and the step a
// person can take about it (NetworkFailureAdvice).
FailureReason NetworkFailureReason(const NetworkFailure& failure,
                                   const std::string& what);

#endif  // ENGINE_FAILURE_REASON_H_
