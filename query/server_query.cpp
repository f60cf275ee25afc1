/*
 * Builds, sends and settles one web-service query. Parameters accumulate in params until Send
 * appends the fixed digest, credential and time-zone parameters and freezes the request. RunQuery
 * then runs Exchange and FinishExchange, either on the caller's thread or, for an asynchronous
 * send, on a detached thread that owns a heap copy. Exchange consults the shared Reachability
 * before using the transport and falls back on TryHistory when saveToHistory is set.
 * FinishExchange hands failed queries flagged saveIfFailed to the shared PendingQueries, and
 * Replay drives saved queries back through Send.
 */
#include "query/server_query.h"

#include <algorithm>
#include <boost/thread/thread.hpp>
#include <new>

#include "query/pending_queries.h"
#include "query/query_encoding.h"
#include "query/query_settings.h"
#include "query/reachability.h"
#include "query/reply_history.h"
#include "support/report.h"

namespace {

// This is only a warning threshold; longer requests are still sent.
constexpr size_t kLongRequest = 2000;
constexpr char kUserName[] = "query";
constexpr char kPassword[] = "inpwa22278445540";

// The detached thread's body: the exchange frees its copy itself.
void RunDetached(ServerQuery* copy) {
  // An exception escaping a thread's function terminates the process, so one thrown by the
  // exchange is reported here instead.
  try {
    ServerQuery::RunQuery(copy);
  } catch (const std::exception& e) {
    ErrorReport("ServerQuery: query thread ended by an exception: %s",
                e.what());
  }
}

}  // namespace

// Each query creates its own transport, bound to this object, and connects it immediately.
ServerQuery::ServerQuery() : transport(CreateServerQueryTransport(this)) {
  transport->SetSecurity(-1);
  transport->Connect();
}

// Moves the transport out of original, leaving original without one, then re-points the
// transport's owner at the new object. The source must be non-const for that reason.
ServerQuery::ServerQuery(ServerQuery& original)
    : transport(std::move(original.transport)),
      succeeded(original.succeeded),
      errorCode(original.errorCode),
      params(original.params),
      request(original.request),
      postData(original.postData),
      historyKey(original.historyKey),
      values(original.values),
      rows(original.rows),
      namedRows(original.namedRows),
      echo(original.echo),
      saveToHistory(original.saveToHistory),
      saveIfFailed(original.saveIfFailed),
      synchronous(original.synchronous),
      askBeforeConnecting(original.askBeforeConnecting),
      reportErrors(original.reportErrors),
      finalized(original.finalized),
      processPendingFirst(original.processPendingFirst),
      timeLimitMs(original.timeLimitMs) {
  if (transport)
    transport->SetOwner(this);
}

// Only an object that still holds a transport disconnects it, so the original of an asynchronous
// send leaves the connection to its copy.
ServerQuery::~ServerQuery() {
  if (transport)
    transport->Disconnect();
}

bool ServerQuery::AddParamAllowed() {
  if (!finalized)
    return true;
  ErrorReport(
      "ServerQuery::AddParam(): Cannot add parameters after finalization");
  return false;
}

void ServerQuery::AddParam(const std::string& name) {
  if (!AddParamAllowed())
    return;
  if (!params.empty())
    params += '&';
  // A bare name is sent as name=1. In both overloads only the value is URL-encoded, never the
  // name.
  params += name + "=1";
}

void ServerQuery::AddParam(const std::string& name, const std::string& value) {
  if (!AddParamAllowed())
    return;
  if (!params.empty())
    params += '&';
  params += name + "=" + UrlEncode(value);
}

// Unlike AddParam, post parameters are accepted even after finalization.
void ServerQuery::AddPostParam(const std::string& name,
                               const std::string& value) {
  if (!postData.empty())
    postData += '&';
  postData += name + "=" + UrlEncode(value);
}

bool ServerQuery::Send(const char* extra,
                       bool echo_lines,
                       bool save_to_history,
                       bool run_synchronously,
                       bool save_if_failed) {
  // Replay runs before this query's own fields are reset, and it uses separate ServerQuery
  // objects.
  if (processPendingFirst)
    CheckPendingQueries();
  // Clearing finalized here lets the fixed parameters below pass AddParamAllowed.
  values.clear();
  rows.clear();
  finalized = false;
  AddParam("qhk", SaltedDigest(GetQuerySetting("registry_name")));
  AddParam("qhu", kUserName);
  AddParam("qhp", kPassword);
  AddParam("tz", GetTimeZone());
  echo = echo_lines;
  saveToHistory = save_to_history;
  synchronous = run_synchronously;
  saveIfFailed = save_if_failed;
  // extra is appended as given, without encoding, so it has to be in name=value form already.
  if (extra != nullptr && *extra != '\0') {
    if (!params.empty())
      params += '&';
    params += extra;
  }
  // With the built-in remote path "/", the request becomes "/query.php?" followed by the
  // parameters.
  request = GetQuerySetting("inet_remote_path") + "query.php?" + params;
  finalized = true;
  if (request.size() > kLongRequest) {
    WarningReport("ServerQuery::Send(): Request string exceeds %i characters",
                  static_cast<int>(kLongRequest));
  }
  // A synchronous send returns the exchange's result; an asynchronous one returns only whether the
  // thread was started.
  if (synchronous)
    return RunQuery(this);
  return SendAsynchronously();
}

bool ServerQuery::SendAsynchronously() {
  // The flag is cleared on this object before the copy is made, so the copy runs without the
  // history fallback as well.
  if (saveToHistory) {
    WarningReport("ServerQuery: Cannot be asynchronous and save to history");
    saveToHistory = false;
  }
  // The nothrow allocation turns a failed allocation into a false return. The copy takes the
  // transport, so a later Send on this object ends in Exchange with kQueryNotConnected.
  ServerQuery* copy = new (std::nothrow) ServerQuery(*this);
  if (copy == nullptr) {
    ErrorReport("ServerQuery::Send() Cannot copy self to send to thread");
    return false;
  }
  try {
    boost::thread(RunDetached, copy).detach();
  } catch (...) {
    // The copy never ran; give the transport back before letting go.
    transport = std::move(copy->transport);
    if (transport)
      transport->SetOwner(this);
    delete copy;
    // Rethrows the thread-start failure only after this object has its transport back.
    throw;
  }
  return true;
}

bool ServerQuery::RunQuery(ServerQuery* query) {
  if (query == nullptr)
    return false;
  // FinishExchange runs on every path, so a failed saveable query is written out and retrying_ is
  // cleared.
  const bool result = query->Exchange();
  query->FinishExchange(result);
  // The asynchronous copy deletes itself here; result was already taken from it.
  if (!query->synchronous)
    delete query;
  return result;
}

bool ServerQuery::Exchange() {
  Reachability& state = SharedReachability();
  if (echo)
    DebugTrace("[Query Thread] RunQuery(): %s\n", params.c_str());
  errorCode = kQueryNoError;
  failure = NetworkFailure();
  if (!transport) {
    // Only a query whose transport went to an asynchronous copy gets here.
    errorCode = kQueryNotConnected;
    return false;
  }
  // An unreachable service gets one reconnect once the wait is over. StartRetry lets this exchange
  // pass the check below even though connected() is false.
  if (!state.connected() && state.CheckRetryTime()) {
    if (echo)
      DebugTrace(" Not connectable, but we're gonna try again\n");
    state.StartRetry();
    transport->Connect();
  }
  // Example: the service was declared unreachable 100 s ago, so CheckRetryTime is false and
  // retrying() is false, and the query fails here without touching the network.
  if (!transport->IsConnected() || (!state.connected() && !state.retrying())) {
    if (saveToHistory)
      return TryHistory(kQueryNotConnected);
    if (reportErrors) {
      ErrorReport(
          "ServerQuery::RunQuery(): Not connected, and request is not "
          "saveable to history, so it cannot be retrieved from history");
    }
    errorCode = kQueryNotConnected;
    NoteFailure(NetworkFailure::Kind::kUnreachable);
    return false;
  }
  // The key is the whole parameter string, fixed parameters included, taken only after the
  // connectivity checks have passed.
  historyKey = params;
  if (echo)
    DebugTrace(" Echo lines ON\n");
  bool result = false;
  if (!transport->OpenRequest(!postData.empty())) {
    if (saveToHistory) {
      result = TryHistory(kQueryOpenFailed);
    } else {
      ErrorReport("ServerQuery::RunQuery(): Could not open request");
      errorCode = kQueryOpenFailed;
      NoteFailure(NetworkFailure::Kind::kUnreachable);
    }
  } else if (!transport->SendRequest(postData.data(), postData.size())) {
    NoteFailure(NetworkFailure::Kind::kUnreachable);
    // Only failures the transport classes as connection failures count toward the timeout; other
    // send failures leave the count unchanged.
    if (transport->IsConnectionFailure())
      state.CountFailedConnection();
    if (saveToHistory) {
      result = TryHistory(kQuerySendFailed);
    } else {
      ErrorReport(
          "ServerQuery::RunQuery(): Could not send request: \"%s\"; Last "
          "Error:%s",
          request.c_str(), transport->GetLastErrorText().c_str());
      errorCode = kQuerySendFailed;
    }
  } else {
    // The failure count is reset as soon as the send succeeds, even if the reply then fails
    // CheckAndParseReply.
    state.CountGoodSend();
    std::string reply;
    transport->ReadResponse(reply);
    result = CheckAndParseReply(reply);
  }
  // Each branch after OpenRequest ends here; the earlier returns never opened a request.
  transport->CloseRequest();
  return result;
}

void ServerQuery::NoteFailure(NetworkFailure::Kind kind) {
  // The transport's own failure record takes precedence; the kind and host given here fill in only
  // when the transport recorded none.
  failure = transport ? transport->LastFailure() : NetworkFailure();
  if (failure.kind != NetworkFailure::Kind::kNone)
    return;
  failure.kind = kind;
  failure.host = GetQuerySetting("inet_host");
}

void ServerQuery::NoteReplyFailure(NetworkFailure::Kind kind,
                                   const std::string& reply,
                                   size_t tag_end) {
  failure = NetworkFailure();
  failure.kind = kind;
  failure.host = GetQuerySetting("inet_host");
  // Example: reply "[ERROR: bad user]\n" with tag_end 6 gives ": bad user]\n". Stripping the
  // leading ": " and the trailing line feed gives "bad user]", and the single-line ']' rule then
  // leaves "bad user". std::min keeps substr in range when tag_end is past the end.
  std::string message = reply.substr(std::min(tag_end, reply.size()));
  const size_t start = message.find_first_not_of(": \t");
  message.erase(0, start == std::string::npos ? message.size() : start);
  while (!message.empty() && (message.back() == '\n' ||
                              message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  // "[ERROR: words]" on one line: the words are the message.
  if (!message.empty() && message.back() == ']' &&
      message.find('\n') == std::string::npos)
    message.pop_back();
  failure.message = message;
}

void ServerQuery::FinishExchange(bool result) {
  // The query must be saved before params and postData are cleared below, since the saved query is
  // built from them.
  if (!result && saveIfFailed)
    SharedPendingQueries().SavePendingQuery({params, postData});
  succeeded = result;
  params.clear();
  postData.clear();
  SharedReachability().EndExchange();
}

Reachability& ServerQuery::SharedReachability() {
  static Reachability reachability;
  return reachability;
}

ReplyHistory& ServerQuery::SharedReplyHistory() {
  static ReplyHistory history;
  return history;
}

// Function-local statics give one instance per process, built on first use.
PendingQueries& ServerQuery::SharedPendingQueries() {
  static PendingQueries pending;
  return pending;
}

void ServerQuery::ResetSharedStateForTesting() {
  SharedReachability().ResetForTesting();
  SharedReplyHistory().ClearForTesting();
  SharedPendingQueries().ResetForTesting();
}

void ServerQuery::ConnectionTimeout() {
  SharedReachability().ConnectionTimeout();
}

bool ServerQuery::CheckRetryTime() {
  return SharedReachability().CheckRetryTime();
}

bool ServerQuery::CheckPendingQueries() {
  return SharedPendingQueries().CheckPendingQueries(&ServerQuery::Replay);
}

bool ServerQuery::ProcessPendingQueries() {
  return SharedPendingQueries().ProcessPendingQueries(&ServerQuery::Replay);
}

// query must be non-null. When the file cannot be read, query is left untouched; on success only
// params and postData are replaced.
bool ServerQuery::LoadQuery(const std::string& path, ServerQuery* query) {
  SavedQuery saved;
  if (!PendingQueries::LoadQuery(path, &saved))
    return false;
  query->params = saved.params;
  query->postData = saved.postData;
  return true;
}

// A replayed query runs synchronously, skips pending replay so it cannot re-enter
// CheckPendingQueries, and uses neither history nor saving. A failed replay therefore leaves its
// existing file for the next round rather than writing a second copy.
bool ServerQuery::Replay(const SavedQuery& saved) {
  ServerQuery query;
  query.params = saved.params;
  query.postData = saved.postData;
  query.processPendingFirst = false;
  return query.Send(nullptr, false, false, true, false);
}
