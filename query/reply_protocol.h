// The grammar of the web service's plain-text replies. Pure functions over
// byte texts; any thread.
//
// A reply begins with the marker "#56A7DFD7". Lines are cut at line feeds
// only (a carriage return stays at the end of its line) and empty lines
// vanish. "#" starts a comment line; "[" a section header; anything else is
// a data line "name=value".
#ifndef QUERY_REPLY_PROTOCOL_H_
#define QUERY_REPLY_PROTOCOL_H_

#include <string>
#include <vector>

inline constexpr char kReplyMarker[] = "#56A7DFD7";

bool StartsWithReplyMarker(const std::string& reply);

// Offset of the first byte that is neither white space nor inside a
// comment (a '#' comments out up to and including the next line feed);
// std::string::npos when there is none.
size_t FindFirstDataCharacter(const std::string& reply);

std::vector<std::string> SplitReplyLines(const std::string& reply);

// "<b>Notice", "<b>Warning", "<b>Fatal" or "<b>Error" at the line's start.
bool IsPhpAlertLine(const std::string& line);

// "[ROW" in any letter case at the line's start.
bool IsRowHeader(const std::string& line);
// The row-set name of a row header: the run of letters, digits, '_' and '-'
// from the sixth byte on ("[ROW users]" and "[ROW:users]" give "users").
std::string RowSetName(const std::string& line);

// Cut at the first '='. No '=' gives an empty value; a leading '=' makes the
// text after it the name, with an empty value.
void SplitDataLine(const std::string& line,
                   std::string* name,
                   std::string* value);

// Leading white space, an optional sign and the decimal digits that follow;
// 0 when there are none or the value is null. Saturates at the int range.
int ParseNumber(const char* value);
// "true", "t", "1", "yes", "y" or "on" in any letter case; null is false.
bool ParseFlag(const char* value);

#endif  // QUERY_REPLY_PROTOCOL_H_
