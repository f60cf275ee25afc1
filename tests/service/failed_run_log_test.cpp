// What the service keeps of an uploaded log: the signature that groups
// failures, the product and version, the text made safe to store, and the
// client's network instead of its address.
#include "service/failed_run_log.h"

#include <gtest/gtest.h>

#include "service/client_network.h"

namespace {

// The expected signatures show the rules: each path or URL becomes <path>, each run of digits
// becomes N (so 0x1f gives NxNf and a minus sign stays), text in double quotes becomes *, and a
// single quote with no closing partner is left as it is.
TEST(FailedRunLogTest, TheFirstErrorIsNormalisedIntoTheSignature) {
  // `entry` is the text after "ERROR: " in a log line; `signature` is what it must normalise to.
  struct Case {
    std::string entry;
    std::string signature;
  } cases[] = {
      {"RunHeaders(): Error in retrieving headers for "
       "/home/ann/.local/share/T/Temp/L-2.zip : HTTP status 404",
       "RunHeaders(): Error in retrieving headers for <path> : HTTP status N"},
      {"Could not copy uninstaller from /tmp/a to /home/b/c",
       "Could not copy uninstaller from <path> to <path>"},
      {"Refused the reply: package_filename \"../x\" is no plain name",
       "Refused the reply: package_filename \"*\" is no plain name"},
      {"Filesize for http://h:8080/p/1/a.zip, is invalid: -12",
       "Filesize for <path>, is invalid: -N"},
      {"took 12 ms, 3 tries, code 0x1f", "took N ms, N tries, code NxNf"},
      {"an 'unterminated quote 5", "an 'unterminated quote N"},
  };
  // Each entry is checked on its own and again as the first of two ERROR entries of a log, so only
  // the first error may shape the signature.
  for (const Case& c : cases) {
    EXPECT_EQ(NormaliseError(c.entry), c.signature) << c.entry;
    // Two runs that differ only in paths and numbers share the signature.
    EXPECT_EQ(ReadFailedRunLog("d", "[2026/01/02 03:04:05] ERROR: " + c.entry +
                                        "\n\n[x] ERROR: later\n")
                  .signature,
              c.signature);
  }
  // A log with no ERROR entry gets this fixed signature rather than an empty one.
  EXPECT_EQ(ReadFailedRunLog("d", "[x] nothing went wrong\n").signature,
            "(no error entry)");
  // 1000 bytes of ASCII are longer than the cap, so the cut must land exactly on
  // kMaxSignatureBytes.
  const std::string long_entry(1000, 'x');
  EXPECT_EQ(NormaliseError(long_entry).size(), kMaxSignatureBytes);
  // A cut never splits a character (found by fuzzing: two-byte characters
  // cut after their first byte).
  for (size_t lead : {0, 1}) {
    // A lead of 0 or 1 byte shifts where the two-byte sequences start, so for one of the two leads
    // the cap falls inside a character.
    std::string wide(lead, 'a');
    for (int at = 0; at < 200; ++at)
      wide += "\xc3\xa9";
    const std::string signature = NormaliseError(wide);
    // A signature that ToValidUtf8 leaves unchanged holds no half character at its end.
    EXPECT_EQ(ToValidUtf8(signature), signature) << lead;
    EXPECT_LE(signature.size(), kMaxSignatureBytes);
    // When the cap would split a character, its first byte is dropped too, which leaves one byte
    // under the cap.
    EXPECT_GE(signature.size(), kMaxSignatureBytes - 1);
  }
}

// The product and version come from the /packages/<product>/<version>/ part of the "Start
// Download" line. With no such line, the product is read from the " - " parts of the log's name
// and the version stays empty.
TEST(FailedRunLogTest, ProductAndVersionComeFromTheDownloadOrTheLogName) {
  const FailedRunLog from_download = ReadFailedRunLog(
      "Logs/Installer/Installer/ErrorLogs/2026-12-13 10.41.36 December - "
      "P_Quillon_01 - C_Quillon_01.txt",
      "[t] Start Download: /packages/P_Quillon_01/12/Lumenfield-12.zip, "
      "/h/Temp/Lumenfield-12.zip, /h/Cores/C, 1, 0\n[t] ERROR: x\n");
  EXPECT_EQ(from_download.product, "P_Quillon_01");
  EXPECT_EQ(from_download.version, "12");
  const FailedRunLog from_name = ReadFailedRunLog(
      "Logs/x/2026-12-13 10.41.36 December - P_Quillon_01 - C.txt",
      "[t] ERROR: Could not retrieve latest version\n");
  // Only the name gives a product here: it is the part between the first two " - " separators.
  EXPECT_EQ(from_name.product, "P_Quillon_01");
  EXPECT_EQ(from_name.version, "");
  // Neither the name nor the text has anything to read, so both fields stay empty.
  const FailedRunLog nothing = ReadFailedRunLog("x.txt", "ERROR: y");
  EXPECT_EQ(nothing.product, "");
  EXPECT_EQ(nothing.version, "");
}

// Each byte that cannot start or continue a valid sequence becomes one U+FFFD, so an overlong,
// surrogate, truncated or out-of-range sequence gives one replacement per byte. A NUL byte is
// replaced as well.
TEST(FailedRunLogTest, TextBecomesValidUtf8WithoutNulBytes) {
  // The UTF-8 encoding of U+FFFD.
  const std::string replacement = "\xef\xbf\xbd";
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {std::string("a\0b", 3), "a" + replacement + "b"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xff", replacement},
      {"\xc0\xaf", replacement + replacement},  // overlong '/'
      {"\xed\xa0\x80", replacement + replacement + replacement},  // surrogate
      {"\xe2\x82", replacement + replacement},                    // cut short
      {"\xf4\x90\x80\x80",
       replacement + replacement + replacement + replacement},  // past U+10FFFF
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToValidUtf8(c.bytes), c.text);
}

// IPv4 keeps a /24 and IPv6 a /48. An IPv4-mapped IPv6 address is treated as IPv4, and anything
// unparsable, the empty string included, gives "unknown".
TEST(ClientNetworkTest, OnlyTheNetworkOfAnAddressIsKept) {
  struct Case {
    std::string address;
    std::string network;
  } cases[] = {
      {"192.0.2.77", "192.0.2.0/24"},
      {"127.0.0.1", "127.0.0.0/24"},
      {"2001:db8:1:2::5", "2001:db8:1::/48"},
      {"::ffff:198.51.100.9", "198.51.100.0/24"},
      {"::1", "::/48"},
      {"not an address", "unknown"},
      {"", "unknown"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClientNetwork(c.address), c.network) << c.address;
}

}  // namespace
