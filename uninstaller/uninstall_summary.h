// What a person reads after a removal: the final words first
// ("<product> is removed." only for a complete outcome, otherwise
// "<product> is not fully removed. Still there:" with what stayed and
// why), then what was kept on purpose, grouped by why and counted
// ("60 files you saved in <folder> were kept.", "3 menu or desktop entries
// that do not start this installation were left alone."), each group
// followed by its names, one an indented line.
//
// The box shows a few names per group and says where the others are; the
// log and standard output get every name and every removed path.
//
// Plain functions; no thread rules.
#ifndef UNINSTALLER_UNINSTALL_SUMMARY_H_
#define UNINSTALLER_UNINSTALL_SUMMARY_H_

#include <cstddef>
#include <string>

#include "uninstaller/uninstaller.h"

struct SummaryOptions {
  // A "removed <path>" line for each removed path, before the final words.
  bool listRemoved = false;
  // At most this many names per group, the rest counted in a last line;
  // 0 lists every name.
  size_t mostNames = 0;
  // Where every name can be read when some are left out; may be empty.
  std::string logPath;
};

std::string UninstallSummary(const UninstallOutcome& outcome,
                             const std::string& product,
                             const SummaryOptions& options);

#endif  // UNINSTALLER_UNINSTALL_SUMMARY_H_
