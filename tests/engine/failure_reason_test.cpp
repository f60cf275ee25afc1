// What failure boxes say: places named as a person knows them, system
// errors told as sentences where the case is known, one next step each.
#include "engine/failure_reason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Each place lies inside the one before it (home, data, topic, core), so naming a path means
// taking the deepest place that holds it, not the first.
const char kHome[] = "/home/ann";
const char kData[] = "/home/ann/.local/share/Tarnwick";
const char kTopic[] = "/home/ann/.local/share/Tarnwick/P_Quillon_01";
const char kCore[] =
    "/home/ann/.local/share/Tarnwick/P_Quillon_01/Cores/C_Quillon_01";

// Every test names paths through the same fake home and the product name "Lumenfield"; the places
// hold no files, so only the strings matter.
ShownPaths Shown() {
  return ShownPaths(ShownPlaces{kHome, kData, kTopic, kCore, "Lumenfield"});
}

// Inside the topic or core folder a path is named after the product's folder, with the rest quoted
// relative to it; elsewhere under home it starts with "~"; outside home it is left as given.
TEST(ShownPathsTest, HomeAsTildeAndTheProductsFoldersByItsName) {
  const ShownPaths shown = Shown();
  // Each case pairs a raw path with the exact words shown to the user.
  const struct {
    std::string path;
    const char* text;
  } kCases[] = {
      {kCore, "Lumenfield's program folder"},
      {std::string(kCore) + "/bin/lumenfield",
       "'bin/lumenfield' in Lumenfield's program folder"},
      {std::string(kTopic) + "/Temp", "'Temp' in Lumenfield's data folder"},
      {kTopic, "Lumenfield's data folder"},
      {"/home/ann/.local/share", "~/.local/share"},
      {kHome, "~"},
      // Only the home folder itself, not a name that begins like it.
      {"/home/anna/notes", "/home/anna/notes"},
      {"/tmp/a\nb", "/tmp/a\\nb"},
  };
  // Streaming the path into the failure message names the case that broke, since the loop itself
  // gives no index.
  for (const auto& c : kCases)
    EXPECT_EQ(shown.Path(c.path), c.text) << c.path;
  // A disk is named by a folder a person can find: the maker's folder for
  // the product's own.
  EXPECT_EQ(shown.Disk(std::string(kTopic) + "/Temp"),
            "~/.local/share/Tarnwick");
  // A path outside home has no folder to name the disk by, so the path itself is shown.
  EXPECT_EQ(shown.Disk("/mnt/data/x"), "/mnt/data/x");
  // Without a product's name (a program that has none) paths stay paths.
  const ShownPaths plain(ShownPlaces{kHome, kData, kTopic, kCore, ""});
  // With an empty product name the product's folders get no special name, though home still
  // becomes "~".
  EXPECT_EQ(plain.Path(kCore),
            "~/.local/share/Tarnwick/P_Quillon_01/Cores/C_Quillon_01");
}

// Each errno case yields one sentence about what happened and one next step; a code with no
// sentence of its own (EIO here) falls back to the path, a colon and the system's error text.
TEST(FailureReasonTest, SystemErrorsBecomeSentencesWithANextStep) {
  const ShownPaths shown = Shown();
  const std::string maker = kData;
  const std::string app = std::string(kCore) + "/lumenfield";
  const struct {
    std::string path;
    int code;
    const char* happened;
    const char* next;
  } kCases[] = {
      {maker, EEXIST,
       "A file named 'Tarnwick' is in the way in ~/.local/share.",
       "Move or rename that file, then try again."},
      {maker, ENOTDIR,
       "A part of ~/.local/share/Tarnwick is a file where a folder must be.",
       "Move that file aside, then try again."},
      {maker, EACCES, "You may not write in ~/.local/share/Tarnwick.",
       "Make it writable for your user, then try again."},
      {maker, EROFS, "The disk that holds ~/.local/share/Tarnwick is read-only.",
       "Make that disk writable, then try again."},
      {std::string(kTopic) + "/Temp", ENOSPC,
       "The disk that holds ~/.local/share/Tarnwick is full.",
       "Free up space on the disk that holds ~/.local/share/Tarnwick and try "
       "again."},
      {app, ENOENT,
       "'lumenfield' in Lumenfield's program folder or a folder on the way "
       "to it is missing.",
       "Try again."},
      {app, ENOEXEC,
       "'lumenfield' in Lumenfield's program folder is not a program this "
       "system can start.",
       "Ask the publisher for a version made for this system."},
      {maker, EIO, "~/.local/share/Tarnwick: Input/output error.",
       "Try again later."},
  };
  for (const auto& c : kCases) {
    // The same path is named through Shown() in both sentences, so "the disk that holds" names the
    // maker's folder for both the temp and the topic path.
    const FailureReason reason = FileFailure(shown, c.path, c.code);
    EXPECT_EQ(reason.happened, c.happened) << c.code;
    EXPECT_EQ(reason.next, c.next) << c.code;
  }
  // 130048 bytes is exactly 127 × 1024, so the amount is given as "127 KB"; the core path is named
  // by its disk's folder.
  EXPECT_EQ(NoSpaceFailure(shown, kCore, 130048).happened,
            "The disk that holds ~/.local/share/Tarnwick is full for the 127 "
            "KB needed.");
}

// Each non-empty part gets its label, and the two are joined by one blank line only when both are
// present.
TEST(FailureReasonTest, ParagraphsLeaveOutWhatIsEmpty) {
  EXPECT_EQ(ReasonParagraphs({"It broke.", "Try again."}),
            "What happened: It broke.\n\nWhat to do: Try again.");
  EXPECT_EQ(ReasonParagraphs({"It broke.", ""}), "What happened: It broke.");
  EXPECT_EQ(ReasonParagraphs({"", "Try again."}), "What to do: Try again.");
  NetworkFailure refused;
  refused.kind = NetworkFailure::Kind::kRefused;
  refused.host = "updates.example.com";
  refused.port = 80;
  // The service name is passed in lower case and comes out capitalised, because it begins the
  // sentence.
  const FailureReason network =
      NetworkFailureReason(refused, "the web service");
  EXPECT_EQ(network.happened,
            "The web service at updates.example.com:80 could not be reached: "
            "the connection was refused.");
  EXPECT_EQ(network.next,
            "Check that you are online and that no firewall blocks the "
            "connection, then try again.");
}

}  // namespace
