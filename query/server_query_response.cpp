// Accepting, rejecting and parsing the service's replies, fresh or
// remembered.
#include "query/query_hooks.h"
#include "query/reply_history.h"
#include "query/reply_protocol.h"
#include "query/server_query.h"
#include "support/report.h"
#include "support/system_error_text.h"

namespace {

// Upper-cases only the ASCII letters of `line`, not of `prefix`, so the prefix must be written in
// upper case; for example "[error x" matches "[ERROR". A line shorter than the prefix never
// matches.
bool StartsWithNoCase(const std::string& line, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= line.size())
      return false;
    char c = line[i];
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i])
      return false;
  }
  return true;
}

}  // namespace

// Parser position while walking the lines of one reply.
struct ServerQuery::ParseState {
  // kNone means data lines are dropped until a recognised header; kValues sends them to `values`;
  // kRow sends them to the current row.
  enum class Section { kNone, kValues, kRow };
  Section section = Section::kNone;
  std::string row_set;
  // Points into `rows`, a std::list, so appending later rows leaves it valid.
  QueryValues* row = nullptr;
};

const char* ServerQuery::Get(const std::string& name) {
  auto found = values.find(name);
  if (found == values.end()) {
    ErrorReport("ServerQuery::Get(): Element [%s] does not exist",
                name.c_str());
    return nullptr;
  }
  // The pointer is into the map's stored string, so it lives only as long as that entry stays
  // unchanged.
  return found->second.c_str();
}

// The checks run in a fixed order (marker, any data at all, offline tag) before ProcessResponse.
// Each early failure sets `errorCode`, records a NetworkFailure and returns false without touching
// the result containers.
bool ServerQuery::CheckAndParseReply(const std::string& reply) {
  if (!StartsWithReplyMarker(reply)) {
    ErrorReport(
        "ServerQuery::RunQuery(): Could not ensure response to \"%s\" is "
        "valid.  Last Error:%s  Response dump:\n---------------------\n%s\n"
        "---------------------\n",
        request.c_str(), transport->GetLastErrorText().c_str(),
        QuoteReceived(reply).c_str());
    errorCode = kQueryNoMarker;
    NoteFailure(NetworkFailure::Kind::kNotAReply);
    return false;
  }
  const size_t first = FindFirstDataCharacter(reply);
  if (first == std::string::npos) {
    ErrorReport(
        "ServerQuery::RunQuery(): No valid data found in response to \"%s\".  "
        "Last Error:%s  Response dump:\n---------------------\n%s\n"
        "---------------------\n",
        request.c_str(), transport->GetLastErrorText().c_str(),
        QuoteReceived(reply).c_str());
    errorCode = kQueryOnlyComments;
    NoteFailure(NetworkFailure::Kind::kNotAReply);
    return false;
  }
  if (reply.compare(first, 8, "[OFFLINE") == 0) {
    NotifyOnlineState(0);
    // A query that keeps history answers an offline service with the remembered reply. Only when
    // there is none does TryHistory return false with kQueryOffline.
    if (saveToHistory)
      return TryHistory(kQueryOffline);
    if (reportErrors) {
      ErrorReport(
          "ServerQuery::RunQuery(): Server responded with offline status; "
          "cannot send request: \"%s\"",
          request.c_str());
    }
    errorCode = kQueryOffline;
    // first + 8 is just past "[OFFLINE", so the failure keeps only the service's own words.
    NoteReplyFailure(NetworkFailure::Kind::kOfflineReply, reply, first + 8);
    return false;
  }
  NotifyOnlineState(1);
  NotifyConnectionState(1);
  const bool parsed = ProcessResponse(reply, echo);
  // Only replies that parsed are remembered, under `historyKey`, so an error reply never replaces
  // a good one.
  if (parsed && saveToHistory)
    SharedReplyHistory().Remember(historyKey, reply);
  return parsed;
}

// Results accumulate: `values` entries are overwritten by name, and rows are appended to whatever
// earlier parses left in `rows` and `namedRows`.
bool ServerQuery::ProcessResponse(const std::string& reply, bool echo_lines) {
  const size_t first = FindFirstDataCharacter(reply);
  if (first == std::string::npos) {
    ErrorReport(
        "ServerQuery::ProcessResponse(): Query returned empty result (perhaps "
        "there is an error in the query file's PHP syntax?)");
    errorCode = kQueryNoDataLine;
    NoteFailure(NetworkFailure::Kind::kNotAReply);
    succeeded = false;
    return false;
  }
  if (reply.compare(first, 6, "[ERROR") == 0) {
    const std::string quoted = QuoteReceived(reply.substr(first));
    DebugTrace("ServerQuery::ProcessResponse(): Query failed: %s",
               quoted.c_str());
    ErrorReport("ServerQuery::ProcessResponse(): Query failed: %s",
                quoted.c_str());
    errorCode = kQueryErrorReply;
    NoteReplyFailure(NetworkFailure::Kind::kErrorReply, reply, first + 6);
    succeeded = false;
    return false;
  }
  if (echo_lines)
    DebugTrace(" Query successful!\n");
  const std::vector<std::string> lines = SplitReplyLines(reply);
  if (echo_lines)
    DebugTrace(" %i lines found\n", static_cast<int>(lines.size()));
  ParseState state;
  if (!rows.empty())
    state.row = &rows.back();
  for (const std::string& line : lines)
    ProcessReplyLine(line, echo_lines, &state);
  if (echo_lines)
    DebugTrace("END OF TRANSMISSION\n\n");
  succeeded = true;
  errorCode = kQueryNoError;
  // Clears any failure left by an earlier attempt, because the reply parsed.
  failure = NetworkFailure();
  return true;
}

void ServerQuery::ProcessReplyLine(const std::string& line,
                                   bool echo_lines,
                                   ParseState* state) {
  if (IsPhpAlertLine(line)) {
    WarningReport(
        "ServerQuery::ProcessResponse(): PHP alert in server output:\n%s",
        QuoteReceived(line).c_str());
  }
  if (echo_lines)
    DebugTrace("ECHO: %s\n", QuoteReceived(line).c_str());
  if (line[0] == '[') {
    ProcessHeaderLine(line, state);
    return;
  }
  // Comment lines are skipped, and so is every data line that comes before the first valid header
  // or after an unknown one.
  if (line[0] == '#' || state->section == ParseState::Section::kNone)
    return;
  std::string name;
  std::string value;
  SplitDataLine(line, &name, &value);
  if (state->section == ParseState::Section::kValues) {
    values[name] = value;
    return;
  }
  (*state->row)[name] = value;
  if (!state->row_set.empty())
    namedRows[state->row_set].back()[name] = value;
}

void ServerQuery::ProcessHeaderLine(const std::string& line,
                                    ParseState* state) {
  if (line == "[VALUES]") {
    state->section = ParseState::Section::kValues;
    // Clearing the set name keeps later [VALUES] lines out of `namedRows`.
    state->row_set.clear();
  } else if (IsRowHeader(line)) {
    rows.emplace_back();
    state->row = &rows.back();
    state->row_set = RowSetName(line);
    if (!state->row_set.empty())
      namedRows[state->row_set].emplace_back();
    state->section = ParseState::Section::kRow;
  } else {
    state->section = ParseState::Section::kNone;
    if (StartsWithNoCase(line, "[ERROR")) {
      ErrorReport("ServerQuery::ProcessResponse(): %s",
                  QuoteReceived(line).c_str());
    } else {
      ErrorReport(
          "ServerQuery::ProcessResponse(): Invalid ReadType [%s]; expected "
          "[ROW] or [VALUES]",
          QuoteReceived(line).c_str());
    }
  }
}

// A hit re-parses the remembered reply, so `succeeded` and `errorCode` come from that reply. A
// miss sets `errorCode` to `code` and returns false, leaving `succeeded` unchanged.
bool ServerQuery::TryHistory(int code) {
  std::string reply;
  if (SharedReplyHistory().Find(params, &reply))
    return ProcessResponse(reply, echo);
  ErrorReport(
      "ServerQuery::TryHistory(): Error %i; cannot fall back on saved "
      "historical query result for \"%s\" because it does not exist in "
      "history yet (%s).",
      code, params.c_str(), LastSystemErrorText().c_str());
  errorCode = code;
  return false;
}
