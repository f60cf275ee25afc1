/*
 * Accepts only 1 to 12 ASCII digits, accumulating them left to right into a long.
 */
#include "tools/devserver/decimal_number.h"

bool ParseDecimal(const std::string& text, long* value) {
  if (text.empty() || text.size() > 12)
    return false;
  long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}
