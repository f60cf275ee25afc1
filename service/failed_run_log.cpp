/*
 * Repairs uploaded log bytes into capped valid UTF-8 and reads three things from the text: a
 * normalised error signature, the topic and the version. ReadFailedRunLog repairs first, so the
 * readers below only see valid UTF-8. It reads the destination's name before the download URL, so
 * a topic found in the URL overwrites the one from the name.
 */
#include "service/failed_run_log.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

constexpr char kReplacement[] = "\xef\xbf\xbd";

// The length of the valid UTF-8 sequence at `at`, 0 when there is none
// (overlong forms, surrogates and code points past U+10FFFF are invalid).
size_t SequenceLength(const std::string& bytes, size_t at) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(bytes[at + i]);
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80)
    return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  // The lead byte fixes the length and the allowed second byte: C0 and C1 would only start
  // overlong forms, E0 and F0 narrow the range against overlong forms, ED against surrogates and
  // F4 against code points past U+10FFFF.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;
    high = lead == 0xed ? 0x9f : 0xbf;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  // This is checked before any continuation byte is read, so a sequence cut off at the end of the
  // text counts as invalid instead of being read past the end.
  if (at + length > bytes.size())
    return 0;
  if (byte(1) < low || byte(1) > high)
    return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf)
      return 0;
  }
  return length;
}

bool IsDigits(const std::string& text) {
  if (text.empty())
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

std::vector<std::string> SplitPath(const std::string& url) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= url.size()) {
    size_t end = url.find('/', start);
    if (end == std::string::npos)
      end = url.size();
    parts.push_back(url.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The text of the first line that holds `marker`, from after the marker
// to the line's end; false when no line holds it.
bool FindEntry(const std::string& text,
               const std::string& marker,
               std::string* entry) {
  const size_t at = text.find(marker);
  if (at == std::string::npos)
    return false;
  const size_t start = at + marker.size();
  const size_t end = text.find('\n', start);
  *entry = text.substr(
      start, end == std::string::npos ? std::string::npos : end - start);
  if (!entry->empty() && entry->back() == '\r')
    entry->pop_back();
  return true;
}

void ReadDownload(const std::string& text, FailedRunLog* log) {
  std::string entry;
  if (!FindEntry(text, "Start Download: ", &entry))
    return;
  const std::string url = entry.substr(0, entry.find(", "));
  const std::vector<std::string> parts = SplitPath(url);
  // TOPIC/VERSION/FILE, or TOPIC/VERSION/FOLDER/FILE for a replaced release.
  for (size_t depth = 2; depth <= 3; ++depth) {
    if (parts.size() > depth && IsDigits(parts[parts.size() - depth])) {
      log->version = parts[parts.size() - depth];
      log->product = parts[parts.size() - depth - 1];
      return;
    }
  }
}

void ReadDestination(const std::string& destination, FailedRunLog* log) {
  const size_t slash = destination.rfind('/');
  const std::string name =
      slash == std::string::npos ? destination : destination.substr(slash + 1);
  // Example: "run - TOPIC - CORE.txt" gives TOPIC; a name with fewer than two " - " separators
  // leaves the product as it was.
  const size_t first = name.find(" - ");
  if (first == std::string::npos)
    return;
  const size_t second = name.find(" - ", first + 3);
  if (second != std::string::npos)
    log->product = name.substr(first + 3, second - first - 3);
}

}  // namespace

std::string ToValidUtf8(const std::string& bytes, size_t max_bytes) {
  std::string out;
  out.reserve(std::min(ValidUtf8Size(bytes), max_bytes));
  size_t at = 0;
  while (at < bytes.size()) {
    size_t length = SequenceLength(bytes, at);
    // A NUL byte is valid UTF-8 but is replaced like an invalid byte. Each bad byte is replaced on
    // its own and the scan moves on by one, so "a", byte FF, "b" gives five bytes.
    const bool bad = length == 0 || bytes[at] == '\0';
    if (bad)
      length = 1;
    // The loop stops at the first character that does not fit whole, so the cap never splits a
    // sequence.
    if (out.size() + (bad ? sizeof(kReplacement) - 1 : length) > max_bytes)
      break;
    if (bad)
      out += kReplacement;
    else
      out.append(bytes, at, length);
    at += length;
  }
  return out;
}

size_t ValidUtf8Size(const std::string& bytes) {
  size_t size = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t length = SequenceLength(bytes, at);
    if (length == 0 || bytes[at] == '\0') {
      size += sizeof(kReplacement) - 1;
      ++at;
    } else {
      size += length;
      at += length;
    }
  }
  return size;
}

std::string NormaliseError(const std::string& entry) {
  std::string out;
  size_t at = 0;
  // The cap is checked only between steps, and one step may add several bytes, so the text can
  // overshoot it and is cut further down. Example: the entry open "x.dll" at C:\a\b.txt, code 5
  // becomes open "*" at <path>, code N.
  while (at < entry.size() && out.size() < kMaxSignatureBytes) {
    const char c = entry[at];
    if (c == '"' || c == '\'') {
      // A quote with no closing partner is not replaced and is handled as an ordinary character
      // below.
      const size_t close = entry.find(c, at + 1);
      if (close != std::string::npos) {
        out += std::string(1, c) + "*" + c;
        at = close + 1;
        continue;
      }
    }
    if (c != ' ' && c != '\t') {
      size_t end = at;
      while (end < entry.size() && entry[end] != ' ' && entry[end] != '\t')
        ++end;
      const std::string word = entry.substr(at, end - at);
      if (word.find('/') != std::string::npos ||
          word.find('\\') != std::string::npos) {
        // A path's trailing punctuation belongs to the sentence.
        const char last = word.back();
        out += "<path>";
        if (last == ',' || last == ':' || last == ';' || last == '.')
          out += last;
        at = end;
        continue;
      }
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      while (at < entry.size() &&
             std::isdigit(static_cast<unsigned char>(entry[at]))) {
        ++at;
      }
      out += 'N';
      continue;
    }
    out += c;
    ++at;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
    out.pop_back();
  // The entry is valid UTF-8; characters were copied byte by byte, so the
  // cap may have split the last one, which is dropped whole.
  if (out.size() > kMaxSignatureBytes)
    out.resize(kMaxSignatureBytes);
  // This walks back over continuation bytes to the last lead byte; if the sequence that lead
  // starts does not run exactly to the end, the lead and its tail are dropped.
  size_t last = out.size();
  while (last > 0 && (static_cast<unsigned char>(out[last - 1]) & 0xc0) == 0x80)
    --last;
  if (last > 0 && SequenceLength(out, last - 1) != out.size() - last + 1)
    out.resize(last - 1);
  return out;
}

FailedRunLog ReadFailedRunLog(const std::string& destination,
                              std::string raw_text,
                              size_t max_text_bytes) {
  FailedRunLog log;
  // On the fast path the repair would change no byte, so the text is moved in without a copy and
  // is only cut when it passes the cap.
  if (ValidUtf8Size(raw_text) == raw_text.size() &&
      raw_text.find('\0') == std::string::npos) {
    log.text = std::move(raw_text);
    if (log.text.size() > max_text_bytes)
      log.text = ToValidUtf8(log.text, max_text_bytes);
  } else {
    log.text = ToValidUtf8(raw_text, max_text_bytes);
  }
  std::string entry;
  log.signature = FindEntry(log.text, "ERROR: ", &entry) ? NormaliseError(entry)
                                                         : "(no error entry)";
  ReadDestination(ToValidUtf8(destination), &log);
  ReadDownload(log.text, &log);
  return log;
}
