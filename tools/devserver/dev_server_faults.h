// The ways the development web service misbehaves on purpose, and the
// switch words that set them (on the command line, or at run time through
// the control endpoint).
#ifndef TOOLS_DEVSERVER_DEV_SERVER_FAULTS_H_
#define TOOLS_DEVSERVER_DEV_SERVER_FAULTS_H_

#include <string>

// The reply faults (offline, error, no marker, only comments, garbage)
// change the answers to "query.php?"; the others apply to every reply
// except the control endpoint's, or to package files only where noted.
struct DevServerFaults {
  bool offline = false;        // "[OFFLINE ..." as the first data line
  bool error_reply = false;    // "[ERROR ..." as the first data line
  bool no_marker = false;      // the usual reply without its marker line
  bool only_comments = false;  // the marker and comments, nothing else
  bool garbage = false;        // bytes that are no reply at all
  bool missing = false;        // package files answer 404 while the version
                               // query still names them
  int status = 0;              // answer every request with this HTTP status
  long status_count = 0;       // > 0: only the next this many requests of
                               // package files, then `status` turns off
  int retry_after = -1;        // seconds of the Retry-After sent with
                               // `status`; -1: none
  int delay_ms = 0;            // wait before answering
  long rate = 0;               // bytes per second of reply bodies; 0: full
  long link_rate = 0;          // bytes per second that package file bodies
                               // share, however many go out at once; 0: no
                               // such limit
  long cut_after = -1;         // close the connection after this many body
                               // bytes; -1: never
  // Hostile version replies and transfers. The texts are taken as they are
  // (the control endpoint URL-decodes them first).
  bool set_filename = false;  // package_filename is `filename` instead of
  std::string filename;       // the real name; the URL stays the real one
  bool set_version = false;   // package_version is `version` instead of
  std::string version;        // the real number; the URL stays the real one
  bool set_url = false;       // package_url is `url` (another host, say)
  std::string url;            // instead of the real one
  long reply_size = -1;       // query replies padded with a comment line
                              // after their first line to this many bytes
  long cut_reply_after = -1;  // query replies announce their full length
                              // and the connection closes after this many
                              // body bytes
  long stall_after = -1;      // package GETs send this many body bytes, then
                              // nothing until the client goes or Stop
  long head_size = -1;        // HEAD replies of package files announce
                              // this size instead of the file's
  long signature_rate = 0;    // bytes per second of ".minisig" files; 0:
                              // as `rate`
  // Flaky networks, for package files (signatures included).
  long drop_after = -1;    // the next `drop_count` GETs whose body is
  long drop_count = 0;     // longer close the connection after this many
                           // body bytes; then it turns off
  bool no_ranges = false;  // Range is ignored: 200 and the whole file
  bool set_etag = false;   // the ETag is `etag` and Last-Modified moves,
  std::string etag;        // as if the file had changed
};

// Applies one switch: "offline", "error", "nomarker", "comments",
// "garbage", "missing", "status=N", "status=N,COUNT", "status=N,COUNT,S",
// "delay=MS", "rate=BYTES", "cut=BYTES", "filename=NAME", "version=TEXT",
// "url=URL", "replysize=BYTES", "cutreply=BYTES", "stall=BYTES",
// "headsize=BYTES", "sigrate=BYTES", "drop=BYTES", "drop=BYTES,COUNT",
// "noranges", "etag=TEXT", or "none" (all off). False, leaving `faults` as it
// was, for an unknown switch, a bad number, or an empty NAME.
bool ApplyFaultSwitch(const std::string& text, DevServerFaults* faults);

// The switches that are on, as words ApplyFaultSwitch takes, in a fixed
// order; "none" when all are off.
std::string DescribeFaults(const DevServerFaults& faults);

#endif  // TOOLS_DEVSERVER_DEV_SERVER_FAULTS_H_
