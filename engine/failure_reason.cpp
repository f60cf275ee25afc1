/*
 * Builds the two-part failure explanation, what happened and what to do, from plain values.
 * FileFailure maps a system error code through platform::ClassifyFileError to a fixed sentence and
 * step, and falls back to the system's own message. NoSpaceFailure and FreeUpSpaceStep name the
 * disk through ShownPaths. ReasonParagraphs joins the two parts under their headings for display.
 */
#include "engine/failure_reason.h"

#include "platform/system_error.h"
#include "support/file_paths.h"
#include "support/text_utils.h"

namespace {

// A sentence ends in exactly one full stop, whatever the words before it
// ended in (a system message, a path).
std::string Sentence(std::string text) {
  // Trailing full stops and spaces are stripped before one stop is added, so "Access denied. "
  // becomes "Access denied." and empty text becomes ".".
  while (!text.empty() && (text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return text + ".";
}

}  // namespace

std::string ReasonParagraphs(const FailureReason& reason) {
  std::string text;
  if (!reason.happened.empty())
    text = kWhatHappened + reason.happened;
  // The blank-line separator is added only when a "What happened" paragraph came first, so a
  // reason with only `next` starts directly with "What to do: ".
  if (!reason.next.empty())
    text += (text.empty() ? "" : "\n\n") + std::string(kWhatToDo) + reason.next;
  return text;
}

std::string FreeUpSpaceStep(const ShownPaths& shown,
                            const std::string& folder) {
  return "Free up space on the disk that holds " + shown.Disk(folder) +
         " and try again.";
}

FailureReason NoSpaceFailure(const ShownPaths& shown,
                             const std::string& folder,
                             double needed) {
  FailureReason reason;
  reason.happened = "The disk that holds " + shown.Disk(folder) + " is full";
  // The size is named only when `needed` is positive. For 0 (the default) or a negative value, the
  // sentence ends right after "is full".
  reason.happened += needed > 0 ? " for the " + SizeText(needed) + " needed."
                                : ".";
  reason.next = FreeUpSpaceStep(shown, folder);
  return reason;
}

FailureReason FileFailure(const ShownPaths& shown,
                          const std::string& path,
                          int code) {
  using Case = platform::FileErrorCase;
  const std::string where = shown.Path(path);
  FailureReason reason;
  switch (platform::ClassifyFileError(code)) {
    case Case::kInTheWay:
      // The file in the way is named by its own file name and its parent folder, not by the full
      // path held in `where`.
      reason.happened = "A file named '" + PathForDisplay(FileNameOf(path)) +
                        "' is in the way in " +
                        shown.Path(ParentFolderText(path)) + ".";
      reason.next = "Move or rename that file, then try again.";
      return reason;
    case Case::kNotAFolder:
      reason.happened =
          "A part of " + where + " is a file where a folder must be.";
      reason.next = "Move that file aside, then try again.";
      return reason;
    case Case::kNoPermission:
      reason.happened = "You may not write in " + where + ".";
      reason.next = "Make it writable for your user, then try again.";
      return reason;
    case Case::kReadOnly:
      reason.happened = "The disk that holds " + where + " is read-only.";
      reason.next = "Make that disk writable, then try again.";
      return reason;
    case Case::kNoSpace:
      // `path` is passed as the folder whose disk is named, with no size known.
      return NoSpaceFailure(shown, path);
    case Case::kNotFound:
      reason.happened = where + " or a folder on the way to it is missing.";
      reason.next = "Try again.";
      return reason;
    case Case::kNameTooLong:
      reason.happened = where + " is longer than this system allows.";
      reason.next = "Use a shorter data folder, then try again.";
      return reason;
    case Case::kNotAProgram:
      reason.happened = where + " is not a program this system can start.";
      reason.next = "Ask the publisher for a version made for this system.";
      return reason;
    case Case::kOther:
      break;
  }
  const std::string message = platform::SystemMessage(code);
  // An unclassified code shows the path followed by the system's message, or "error <code>" when
  // the system has none; Sentence makes the result end in one stop.
  reason.happened = Sentence(
      where + ": " + (message.empty() ? "error " + std::to_string(code)
                                      : message));
  reason.next = kTryAgainLater;
  return reason;
}

FailureReason NetworkFailureReason(const NetworkFailure& failure,
                                   const std::string& what) {
  // Aggregate order is happened, then next.
  return {ExplainNetworkFailure(failure, what), NetworkFailureAdvice(failure)};
}
