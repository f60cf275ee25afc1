#include "platform/linux/text_fit.h"

#include <algorithm>

namespace platform {
namespace {

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest start of `word` (beyond `from`) that fits, preferring one that
// ends just after a '/', so a path breaks between its names. At least one
// character, so a line narrower than any character still makes progress.
size_t PieceEnd(const std::string& word,
                size_t from,
                int32_t width,
                const TextMeasure& measure) {
  size_t fits = from;
  size_t after_slash = from;
  for (size_t end = from + 1; end <= word.size(); ++end) {
    if (end < word.size() && IsContinuationByte(word[end]))
      continue;
    if (measure(word.substr(from, end - from)) > width)
      break;
    fits = end;
    if (word[end - 1] == '/')
      after_slash = end;
  }
  if (after_slash > from && fits < word.size())
    return after_slash;
  if (fits > from)
    return fits;
  size_t end = from + 1;
  while (end < word.size() && IsContinuationByte(word[end]))
    ++end;
  return end;
}

void WrapParagraph(const std::string& paragraph,
                   int32_t width,
                   const TextMeasure& measure,
                   std::vector<std::string>* lines) {
  std::string line;
  size_t at = 0;
  bool any = false;
  while (at <= paragraph.size()) {
    size_t space = paragraph.find(' ', at);
    if (space == std::string::npos)
      space = paragraph.size();
    const std::string word = paragraph.substr(at, space - at);
    at = space + 1;
    const std::string joined = line.empty() ? word : line + " " + word;
    if (measure(joined) <= width) {
      line = joined;
      continue;
    }
    if (!line.empty() || any)
      lines->push_back(line);
    any = true;
    line.clear();
    size_t from = 0;
    while (from < word.size()) {
      const size_t end = PieceEnd(word, from, width, measure);
      line = word.substr(from, end - from);
      from = end;
      if (from < word.size())
        lines->push_back(line);
    }
  }
  lines->push_back(line);
}

std::vector<std::string> Paragraphs(const std::string& text) {
  std::vector<std::string> paragraphs;
  size_t at = 0;
  while (true) {
    const size_t end = text.find('\n', at);
    paragraphs.push_back(text.substr(
        at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos)
      break;
    at = end + 1;
  }
  return paragraphs;
}

}  // namespace

std::vector<std::string> WrapText(const std::string& text,
                                  int32_t width,
                                  const TextMeasure& measure) {
  std::vector<std::string> lines;
  for (const std::string& paragraph : Paragraphs(text))
    WrapParagraph(paragraph, width, measure, &lines);
  return lines;
}

FittedText FitText(const std::string& text,
                   int32_t width,
                   int max_lines,
                   const TextMeasure& measure,
                   const std::function<std::string(int hidden)>& note) {
  max_lines = std::max(max_lines, 1);
  const size_t limit = static_cast<size_t>(max_lines);
  const std::vector<std::string> paragraphs = Paragraphs(text);
  // Past the limit only the count matters: a huge text is not laid out.
  std::vector<std::vector<std::string>> wrapped;
  size_t total = 0;
  for (size_t i = 0; i < paragraphs.size() && total <= limit; ++i) {
    wrapped.emplace_back();
    WrapParagraph(paragraphs[i], width, measure, &wrapped.back());
    total += wrapped.back().size();
  }
  FittedText fitted;
  if (total <= limit) {
    for (const auto& lines : wrapped)
      fitted.lines.insert(fitted.lines.end(), lines.begin(), lines.end());
    return fitted;
  }
  // The note is never cut: the text gives way to it. Its own length
  // depends on the count it gives, so the room is settled in a few passes
  // (the count only shrinks as the note grows, and with it the digits).
  int hidden = static_cast<int>(paragraphs.size());
  std::vector<std::string> note_lines = WrapText(note(hidden), width, measure);
  for (int pass = 0; pass < 4; ++pass) {
    // A blank line parts the text from the note, when there is text.
    const size_t room =
        note_lines.size() + 1 < limit ? limit - note_lines.size() - 1 : 0;
    fitted.lines.clear();
    size_t whole = 0;
    while (whole < wrapped.size() &&
           fitted.lines.size() + wrapped[whole].size() <= room) {
      fitted.lines.insert(fitted.lines.end(), wrapped[whole].begin(),
                          wrapped[whole].end());
      ++whole;
    }
    if (whole == 0) {
      fitted.lines.assign(wrapped[0].begin(),
                          wrapped[0].begin() + static_cast<long>(room));
    }
    while (!fitted.lines.empty() && fitted.lines.back().empty())
      fitted.lines.pop_back();
    hidden = static_cast<int>(paragraphs.size() - whole);
    std::vector<std::string> settled = WrapText(note(hidden), width, measure);
    const bool stable = settled.size() <= note_lines.size();
    note_lines = std::move(settled);
    if (stable)
      break;
  }
  fitted.hiddenLines = hidden;
  if (!fitted.lines.empty())
    fitted.lines.emplace_back();
  fitted.lines.insert(fitted.lines.end(), note_lines.begin(), note_lines.end());
  return fitted;
}

std::string FitLine(const std::string& text,
                    int32_t width,
                    const TextMeasure& measure) {
  static const std::string kEllipsis = "\u2026";
  if (measure(text) <= width)
    return text;
  // The longest start that fits with the ellipsis, between characters.
  size_t fits = 0;
  for (size_t end = 1; end <= text.size(); ++end) {
    if (end < text.size() && IsContinuationByte(text[end]))
      continue;
    if (measure(text.substr(0, end) + kEllipsis) > width)
      break;
    fits = end;
  }
  // Cut after a word where one ends within it, so no word is left half.
  const size_t space = text.rfind(' ', fits);
  size_t cut = space != std::string::npos && space > 0 ? space : fits;
  while (cut > 0 && (text[cut - 1] == ' ' || text[cut - 1] == ',' ||
                     text[cut - 1] == ':' || text[cut - 1] == '.'))
    --cut;
  return text.substr(0, cut) + kEllipsis;
}

}  // namespace platform
