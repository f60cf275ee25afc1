// Plain non-negative decimal numbers, as the switch words and the version
// folder names write them.
#ifndef TOOLS_DEVSERVER_DECIMAL_NUMBER_H_
#define TOOLS_DEVSERVER_DECIMAL_NUMBER_H_

#include <string>

// Digits only, at most 12 of them (no sign, no spaces); false otherwise.
bool ParseDecimal(const std::string& text, long* value);

#endif  // TOOLS_DEVSERVER_DECIMAL_NUMBER_H_
