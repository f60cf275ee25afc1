/*
 * Tests for the retry policy and for response-header parsing. IsTransient decides which transfer
 * results are worth retrying, and RetryDelayMs gives the wait before a retry, yielding to a
 * Retry-After value that ParseRetryAfter reads. ContentRange parsing and ResponseHeaders check
 * that only the final response's single whole range and validator are kept. The three helpers
 * build a TransferResult of each kind.
 */
#include "engine/transfer_retry.h"

#include <gtest/gtest.h>

#include "engine/curl/response_headers.h"

namespace {

// A network failure of the given kind, with the other fields left at their defaults.
TransferResult Network(NetworkFailure::Kind kind) {
  TransferResult result;
  result.kind = TransferResult::Kind::kNetwork;
  result.failure.kind = kind;
  return result;
}

// A completed request that ended with an HTTP status.
TransferResult Status(long status) {
  TransferResult result;
  result.kind = TransferResult::Kind::kHttpStatus;
  result.status = status;
  return result;
}

// A result that carries only its kind.
TransferResult Ended(TransferResult::Kind kind) {
  TransferResult result;
  result.kind = kind;
  return result;
}

// Refused, timed-out and cut connections are retried, as are 408, 429, 500 and 502 to 504. A 501,
// the other 4xx statuses, an unknown name, a refused certificate and every ending decided locally
// are not retried.
TEST(TransferRetryTest, OnlyTransientFailuresAreRetried) {
  using Kind = TransferResult::Kind;
  using Net = NetworkFailure::Kind;
  struct Case {
    const char* name;
    TransferResult result;
    bool transient;
  } cases[] = {
      {"refused", Network(Net::kRefused), true},
      {"silent", Network(Net::kTimedOut), true},
      {"cut", Network(Net::kCut), true},
      {"name unknown", Network(Net::kNameNotFound), false},
      {"certificate", Network(Net::kCertificateRefused), false},
      {"408", Status(408), true},
      {"429", Status(429), true},
      {"500", Status(500), true},
      {"502", Status(502), true},
      {"503", Status(503), true},
      {"504", Status(504), true},
      {"403", Status(403), false},
      {"404", Status(404), false},
      {"416", Status(416), false},
      {"501", Status(501), false},
      {"ok", Ended(Kind::kOk), false},
      {"stopped", Ended(Kind::kStopped), false},
      {"too long", Ended(Kind::kTooLong), false},
      {"too slow", Ended(Kind::kTooSlow), false},
      {"disk full", Ended(Kind::kWriteFailed), false},
      {"sign-in page", Ended(Kind::kSignInPage), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsTransient(c.result), c.transient) << c.name;
}

// With no Retry-After, the delay is base_ms doubled for each retry after the first, scaled by up
// to plus or minus 20% by the jitter. For example, retry 3 from 1000 gives 4000, 4800 at jitter
// 1.0 and 3200 at -1.0, and 50 at retry 2 with jitter 0.5 gives 110. A Retry-After in seconds
// replaces the backoff: 7 gives 7000, 0 gives 0, and 3600 is capped at 60000.
TEST(TransferRetryTest, BackOffDoublesWithinTheJitterAndYieldsToRetryAfter) {
  struct Case {
    int32_t retry;
    int64_t base_ms;
    double jitter;
    int64_t retry_after;
    int64_t delay_ms;
  } cases[] = {
      {1, 1000, 0.0, -1, 1000},    {2, 1000, 0.0, -1, 2000},
      {3, 1000, 0.0, -1, 4000},    {4, 1000, 0.0, -1, 8000},
      {5, 1000, 0.0, -1, 16000},   {3, 1000, 1.0, -1, 4800},
      {3, 1000, -1.0, -1, 3200},   {2, 50, 0.5, -1, 110},
      {1, 1000, 0.0, 7, 7000},     {5, 1000, 0.0, 0, 0},
      {1, 1000, 0.0, 3600, 60000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetryDelayMs(c.retry, c.base_ms, c.jitter, c.retry_after),
              c.delay_ms)
        << c.retry << " " << c.base_ms << " " << c.jitter << " "
        << c.retry_after;
  }
}

// Only a non-negative whole count of seconds, with surrounding blanks allowed, is read. A date, a
// negative value, an empty value or one too large for the result all give -1.
TEST(TransferRetryTest, RetryAfterIsACountOfSeconds) {
  EXPECT_EQ(ParseRetryAfter("1"), 1);
  EXPECT_EQ(ParseRetryAfter(" 120 "), 120);
  EXPECT_EQ(ParseRetryAfter(""), -1);
  EXPECT_EQ(ParseRetryAfter("-1"), -1);
  EXPECT_EQ(ParseRetryAfter("Wed, 21 Oct 2026 07:28:00 GMT"), -1);
  EXPECT_EQ(ParseRetryAfter("99999999999999"), -1);
}

// The unit is matched without regard to case, and surrounding blanks are allowed. A total of "*"
// is returned as -1. A range is refused if it is missing, if first exceeds last, if last is not
// below the total, if the total is missing, or if anything trails it.
TEST(ResponseHeadersTest, ContentRangeMustBeOneWholeRange) {
  struct Case {
    const char* value;
    bool ok;
    int64_t first, last, total;
  } cases[] = {
      {"bytes 10-19/1000", true, 10, 19, 1000},
      {"Bytes 990-999/1000", true, 990, 999, 1000},
      {"bytes 0-0/*", true, 0, 0, -1},
      {" bytes 5-9/10 ", true, 5, 9, 10},
      {"bytes */1000", false, 0, 0, 0},
      {"bytes 10-9/1000", false, 0, 0, 0},
      {"bytes 10-1000/1000", false, 0, 0, 0},
      {"bytes 10-19", false, 0, 0, 0},
      {"items 10-19/1000", false, 0, 0, 0},
      {"bytes 10-19/1000x", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ContentRange range;
    // The parse result is asserted per case, so a mismatched case stops before its fields are
    // compared.
    ASSERT_EQ(ParseContentRange(c.value, &range), c.ok) << c.value;
    if (!c.ok)
      continue;
    EXPECT_EQ(range.first, c.first) << c.value;
    EXPECT_EQ(range.last, c.last) << c.value;
    EXPECT_EQ(range.total, c.total) << c.value;
  }
}

// A redirect's headers do not count: only the final response's do.
TEST(ResponseHeadersTest, KeepsTheFinalResponsesValidatorAndRange) {
  // Each status line starts a new response and drops the headers gathered before it. Header names
  // match without regard to case, and values are trimmed. Once an ETag arrives it is preferred to
  // Last-Modified as the validator.
  ResponseHeaders headers;
  headers.Add("HTTP/1.1 302 Found\r\n");
  headers.Add("ETag: \"hop\"\r\n");
  headers.Add("Content-Range: bytes 0-1/2\r\n");
  headers.Add("HTTP/1.1 206 Partial Content\r\n");
  headers.Add("content-range:  bytes 5-9/10 \r\n");
  headers.Add("Last-Modified: Sun, 13 Dec 2026 10:00:00 GMT\r\n");
  EXPECT_EQ(headers.contentRange(), "bytes 5-9/10");
  EXPECT_EQ(headers.Validator(), "Sun, 13 Dec 2026 10:00:00 GMT");
  headers.Add("ETAG:  \"v2\" \r\n");
  EXPECT_EQ(headers.Validator(), "\"v2\"");

  // A weak ETag cannot ask for a range of the same bytes.
  ResponseHeaders weak;
  // A weak ETag gives no validator at all.
  weak.Add("ETag: W/\"v2\"");
  EXPECT_EQ(weak.Validator(), "");
}

}  // namespace
