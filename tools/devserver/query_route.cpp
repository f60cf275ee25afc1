/*
 * Answers the query endpoint. GET uses the request's own body, while POST reads its body here
 * under a size limit. Both go through Answer, which picks a faulted reply or the real one from
 * Reply, then sends it with padding and the earlier of the two cut offsets. Reply chooses the
 * version reply or the log upload by the query parameters.
 */
#include "tools/devserver/query_route.h"

#include <malloc.h>

#include <algorithm>
#include <memory>

#include "tools/devserver/log_upload.h"
#include "tools/devserver/version_reply.h"

namespace {

constexpr char kMarker[] = "#56A7DFD7";
constexpr size_t kTrimAfter = 1024 * 1024;

}  // namespace

void QueryRoute::Get(const httplib::Request& request,
                     httplib::Response& response) {
  Answer(request, request.body, response);
}

void QueryRoute::Post(const httplib::Request& request,
                      httplib::Response& response,
                      const httplib::ContentReader& reader) {
  // The inner block ends the body's life before malloc_trim, so its memory is already freed when
  // pages are handed back.
  size_t size = 0;
  {
    std::string body;
    if (ReadBody(request, reader, response, &body))
      Answer(request, body, response);
    size = body.size();
  }
  // Large bodies are allocated in the arena of whichever worker read them,
  // and freed arenas keep their pages: hand them back, or a few uploads
  // spread over the workers hold hundreds of megabytes.
  if (size >= kTrimAfter)
    malloc_trim(0);
}

void QueryRoute::Answer(const httplib::Request& request,
                        const std::string& body,
                        httplib::Response& response) {
  if (!context_->Prologue(request, body, false, response))
    return;
  const DevServerFaults faults = context_->faults.Get();
  std::string reply;
  if (faults.garbage) {
    reply = "<html><body>Bad Gateway\x01\x02 no reply here</body></html>\n";
  } else if (faults.offline) {
    reply = std::string(kMarker) + "\n[OFFLINE maintenance]\n";
  } else if (faults.error_reply) {
    reply = std::string(kMarker) + "\n[ERROR: fault switch error is on]\n";
  } else if (faults.only_comments) {
    reply = std::string(kMarker) + "\n# nothing but comments\n#\n";
  } else {
    reply = std::string(kMarker) + "\n" + Reply(request, body, faults);
    // sizeof(kMarker) is one more than the marker's length, so the substring also drops the
    // newline after it.
    if (faults.no_marker)
      reply = reply.substr(sizeof(kMarker));
  }
  // Padding tops the reply up to the replysize fault, and a reply already that long gets none.
  // With replysize 100 and a 40-byte reply, 60 bytes are added.
  size_t padding = 0;
  if (faults.reply_size > static_cast<long>(reply.size()))
    padding = static_cast<size_t>(faults.reply_size) - reply.size();
  // When both cut faults are set, the earlier offset wins: cut 500 and cutreply 200 cut at 200.
  long cut = faults.cut_after;
  if (faults.cut_reply_after >= 0)
    cut = cut < 0 ? faults.cut_reply_after
                  : std::min(cut, faults.cut_reply_after);
  // Query replies never stall and do not share the link rate.
  context_->sender.Send(request, response,
                        std::make_shared<TextBody>(std::move(reply), padding),
                        "text/plain", BodyPace{faults.rate, cut, -1});
}

std::string QueryRoute::Reply(const httplib::Request& request,
                              const std::string& body,
                              const DevServerFaults& faults) {
  // get_package_version wins when both query parameters are present.
  if (request.has_param("get_package_version")) {
    return VersionReply(context_->options.packages,
                        request.get_param_value("topic_name"), faults);
  }
  if (request.has_param("upload_metrics"))
    return LogUploadReply(context_->options.uploads, body);
  return "[ERROR: unknown query]\n";
}

bool QueryRoute::ReadBody(const httplib::Request& request,
                          const httplib::ContentReader& reader,
                          httplib::Response& response,
                          std::string* body) {
  // Multipart bodies get 415 before any byte is read; Connection: close stops the unread body from
  // being taken as the next request.
  if (request.is_multipart_form_data()) {
    response.status = 415;
    response.set_header("Connection", "close");
    response.set_content(std::string(kMarker) +
                             "\n[ERROR: the form must be "
                             "application/x-www-form-urlencoded]\n",
                         "text/plain");
    return false;
  }
  bool too_large = false;
  // Returning false from the callback stops the reading. The size test runs before appending, so
  // the body never grows beyond kDevServerMaxBody.
  const bool read = reader([&](const char* data, size_t length) {
    if (body->size() + length > static_cast<size_t>(kDevServerMaxBody)) {
      too_large = true;
      return false;
    }
    body->append(data, length);
    return true;
  });
  // Noted even when reading fails, so the log line shows how much arrived.
  RequestLog::NoteBodySize(static_cast<long>(body->size()));
  if (read)
    return true;
  // The library answers 413 itself when the announced length is too large;
  // a chunked body that grows too large ends here as well.
  if (too_large || response.status == 413) {
    response.status = 413;
    response.set_header("Connection", "close");
    response.set_content(
        std::string(kMarker) + "\n[ERROR: request body larger than " +
            std::to_string(kDevServerMaxBody) + " bytes refused]\n",
        "text/plain");
  } else {
    // Any other read failure, such as a client that stopped sending, gets a bare 400.
    response.status = 400;
    response.set_header("Connection", "close");
  }
  // With the body cleared, Post sees size 0 after a refusal and does not trim.
  body->clear();
  return false;
}
