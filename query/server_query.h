// One question to the web service. A caller adds parameters, calls Send
// once, then reads `succeeded`, `errorCode` and the reply values:
//
//   ServerQuery query;
//   query.AddParam("get_package_version");
//   query.AddParam("topic_name", topic);
//   if (query.Send(nullptr, true, false, true, false))
//     version = ParseNumber(query.Get("package_version"));
//
// The request is "<remote path>query.php?<params>" on the configured host,
// a GET, or a POST when form fields were added. Four fixed parameters
// (qhk, qhu, qhp, tz) follow the caller's. Failures are reported through
// the support library's reports and leave a code in `errorCode`; nothing is
// thrown, except boost::thread_resource_error from an asynchronous Send that
// cannot start its thread.
//
// Threads: a query is used by one thread. A synchronous Send blocks for the
// whole exchange. An asynchronous Send hands a heap copy, with the
// transport, to a detached thread; the caller's object then has no
// transport and keeps empty results.
#ifndef QUERY_SERVER_QUERY_H_
#define QUERY_SERVER_QUERY_H_

#include <list>
#include <map>
#include <memory>
#include <string>

#include "query/network_failure.h"
#include "query/server_query_impl.h"

// Values of `errorCode`; 0 after a parsed reply.
enum QueryError {
  kQueryNoError = 0,
  kQueryNotConnected = 2,
  kQuerySendFailed = 3,
  kQueryOpenFailed = 4,
  kQueryErrorReply = 5,
  kQueryNoDataLine = 6,
  kQueryOffline = 7,
  kQueryNoMarker = 8,
  kQueryOnlyComments = 9,
};

using QueryValues = std::map<std::string, std::string>;

class PendingQueries;
class Reachability;
class ReplyHistory;
struct SavedQuery;

class ServerQuery {
 public:
  // Creates the transport, selects the default security and connects
  // (which opens no network traffic).
  ServerQuery();
  ~ServerQuery();
  ServerQuery& operator=(const ServerQuery&) = delete;

  // Flag parameter "name=1"; the name is sent as given. Refused (reported)
  // once the query was sent.
  void AddParam(const std::string& name);
  // "name=<encoded value>"; refused once the query was sent.
  void AddParam(const std::string& name, const std::string& value);
  // A form field of the POST body; allowed at any time.
  void AddPostParam(const std::string& name, const std::string& value);

  // `extra` is raw parameter text appended unencoded (may be null). Returns
  // the exchange's result when synchronous; when not, whether the thread
  // was started.
  bool Send(const char* extra,
            bool echo_lines,
            bool save_to_history,
            bool run_synchronously,
            bool save_if_failed);

  // The value of `name` in the [VALUES] section, or null (reported). Valid
  // until the next Send or the query's destruction.
  const char* Get(const std::string& name);

  // Parses a reply into the result containers and sets `succeeded` and
  // `errorCode`. Does not check the reply marker (RunQuery does).
  bool ProcessResponse(const std::string& reply, bool echo_lines);

  // The exchange of one query on the calling thread; frees a query that is
  // not synchronous (the thread's copy) before returning. Null: false.
  static bool RunQuery(ServerQuery* query);

  // The state every query of the process shares.
  static Reachability& SharedReachability();
  static ReplyHistory& SharedReplyHistory();
  static PendingQueries& SharedPendingQueries();
  // All three back to their state at start.
  static void ResetSharedStateForTesting();

  // Declares the service unreachable (SharedReachability).
  static void ConnectionTimeout();
  // Whether the wait for the unreachable service is over.
  static bool CheckRetryTime();
  // Falls back on the remembered reply for these parameters, or leaves
  // `code` in `errorCode` and reports when there is none.
  bool TryHistory(int code);

  // Replays the saved pending queries when there are any; run by Send
  // first unless `processPendingFirst` is off. False when none were.
  static bool CheckPendingQueries();
  // Replays the saved pending queries, oldest first (SharedPendingQueries).
  static bool ProcessPendingQueries();
  // Reads a pending-query file into `params` and `postData`.
  static bool LoadQuery(const std::string& path, ServerQuery* query);

  std::unique_ptr<ServerQueryImpl> transport;
  bool succeeded = true;
  int errorCode = kQueryNoError;
  // Why the last exchange failed, in terms the user can check; kNone after
  // a parsed reply.
  NetworkFailure failure;
  std::string params;
  std::string request;
  std::string postData;
  std::string historyKey;
  QueryValues values;
  std::list<QueryValues> rows;
  std::map<std::string, std::list<QueryValues>> namedRows;
  bool echo = false;
  bool saveToHistory = false;
  bool saveIfFailed = false;
  bool synchronous = true;
  bool askBeforeConnecting = true;
  bool reportErrors = true;
  bool finalized = false;
  bool processPendingFirst = true;
  // Above 0: the whole exchange of a send, every connect attempt included,
  // ends within this many milliseconds, whatever the service does.
  long timeLimitMs = 0;

 private:
  struct ParseState;

  // The copy an asynchronous send runs on; takes over the transport.
  explicit ServerQuery(ServerQuery& original);

  bool AddParamAllowed();
  bool SendAsynchronously();
  bool Exchange();
  bool CheckAndParseReply(const std::string& reply);
  // Sends a query read from a pending file, without replaying others first.
  static bool Replay(const SavedQuery& saved);
  void FinishExchange(bool result);
  void ProcessReplyLine(const std::string& line,
                        bool echo_lines,
                        ParseState* state);
  void ProcessHeaderLine(const std::string& line, ParseState* state);
  // `kind` with the configured host, or what the transport saw when it
  // knows more (an HTTP status).
  void NoteFailure(NetworkFailure::Kind kind);
  // An error or offline reply, with the service's words after `tag`.
  void NoteReplyFailure(NetworkFailure::Kind kind,
                        const std::string& reply,
                        size_t tag_end);
};

#endif  // QUERY_SERVER_QUERY_H_
