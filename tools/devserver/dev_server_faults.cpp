#include "tools/devserver/dev_server_faults.h"

#include <algorithm>
#include <optional>

#include "tools/devserver/decimal_number.h"

namespace {

using Word = std::optional<std::string>;  // empty: the switch is off

// One switch word: what its value sets, and how the current faults write
// it back (a flag as its bare name, the others as name=value).
struct FaultSwitch {
  const char* name;
  // False for a value it does not take; `faults` is then unchanged.
  bool (*apply)(const std::string& value, DevServerFaults* faults);
  Word (*value)(const DevServerFaults& faults);
};

template <bool DevServerFaults::*kFlag>
bool SetFlag(const std::string&, DevServerFaults* faults) {
  faults->*kFlag = true;
  return true;
}

template <bool DevServerFaults::*kFlag>
Word FlagValue(const DevServerFaults& faults) {
  return faults.*kFlag ? Word("") : std::nullopt;
}

// A number of at least kMin; the field's off value lies below that.
template <typename T, T DevServerFaults::*kField, long kMin>
bool SetNumber(const std::string& value, DevServerFaults* faults) {
  long number = 0;
  if (!ParseDecimal(value, &number) || number < kMin)
    return false;
  faults->*kField = static_cast<T>(number);
  return true;
}

template <typename T, T DevServerFaults::*kField, T kOff>
Word NumberValue(const DevServerFaults& faults) {
  return faults.*kField > kOff ? Word(std::to_string(faults.*kField))
                               : std::nullopt;
}

// A text taken as it is; never empty.
template <bool DevServerFaults::*kOn, std::string DevServerFaults::*kText>
bool SetText(const std::string& value, DevServerFaults* faults) {
  if (value.empty())
    return false;
  faults->*kOn = true;
  faults->*kText = value;
  return true;
}

template <bool DevServerFaults::*kOn, std::string DevServerFaults::*kText>
Word TextValue(const DevServerFaults& faults) {
  return faults.*kOn ? Word(faults.*kText) : std::nullopt;
}

bool SetDelay(const std::string& value, DevServerFaults* faults) {
  long number = 0;
  if (!ParseDecimal(value, &number))
    return false;
  // Ten minutes outlast any test; longer would only hang a worker.
  faults->delay_ms = static_cast<int>(std::min(number, 600000L));
  return true;
}

// The value's comma-separated numbers into `numbers`, which keeps its
// defaults for those not given; false for fewer than `least` or more than
// `most`, or an empty one.
bool ParseNumbers(const std::string& value,
                  size_t least,
                  size_t most,
                  long* numbers) {
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    if (count == most ||
        !ParseDecimal(value.substr(start, comma - start), &numbers[count])) {
      return false;
    }
    ++count;
    if (comma == std::string::npos)
      return count >= least;
    start = comma + 1;
  }
}

// "N": every request; "N,COUNT": the next COUNT requests of package files;
// ",S" adds Retry-After, which 503 and 429 get anyway (1 s).
bool SetStatus(const std::string& value, DevServerFaults* faults) {
  long numbers[3] = {0, 0, -1};
  if (!ParseNumbers(value, 1, 3, numbers) || numbers[0] < 100 ||
      numbers[0] > 599) {
    return false;
  }
  const bool counted = value.find(',') != std::string::npos;
  if (counted && numbers[1] < 1)
    return false;
  long retry_after = numbers[2];
  if (retry_after < 0 && counted && (numbers[0] == 503 || numbers[0] == 429))
    retry_after = 1;
  faults->status = static_cast<int>(numbers[0]);
  faults->status_count = counted ? numbers[1] : 0;
  faults->retry_after = static_cast<int>(std::min(retry_after, 86400L));
  return true;
}

Word StatusValue(const DevServerFaults& faults) {
  if (faults.status <= 0)
    return std::nullopt;
  std::string text = std::to_string(faults.status);
  if (faults.status_count > 0) {
    text += "," + std::to_string(faults.status_count);
    if (faults.retry_after >= 0)
      text += "," + std::to_string(faults.retry_after);
  }
  return text;
}

// "B" or "B,COUNT": the next COUNT (1) package GETs longer than B bytes.
bool SetDrop(const std::string& value, DevServerFaults* faults) {
  long numbers[2] = {0, 1};
  if (!ParseNumbers(value, 1, 2, numbers) || numbers[1] < 1)
    return false;
  faults->drop_after = numbers[0];
  faults->drop_count = numbers[1];
  return true;
}

Word DropValue(const DevServerFaults& faults) {
  if (faults.drop_after < 0 || faults.drop_count <= 0)
    return std::nullopt;
  return std::to_string(faults.drop_after) + "," +
         std::to_string(faults.drop_count);
}

using F = DevServerFaults;

// In the order DescribeFaults writes them.
const FaultSwitch kSwitches[] = {
    {"offline", SetFlag<&F::offline>, FlagValue<&F::offline>},
    {"error", SetFlag<&F::error_reply>, FlagValue<&F::error_reply>},
    {"nomarker", SetFlag<&F::no_marker>, FlagValue<&F::no_marker>},
    {"comments", SetFlag<&F::only_comments>, FlagValue<&F::only_comments>},
    {"garbage", SetFlag<&F::garbage>, FlagValue<&F::garbage>},
    {"missing", SetFlag<&F::missing>, FlagValue<&F::missing>},
    {"status", SetStatus, StatusValue},
    {"delay", SetDelay, NumberValue<int, &F::delay_ms, 0>},
    {"rate", SetNumber<long, &F::rate, 1>, NumberValue<long, &F::rate, 0>},
    {"linkrate", SetNumber<long, &F::link_rate, 1>,
     NumberValue<long, &F::link_rate, 0>},
    {"cut", SetNumber<long, &F::cut_after, 0>,
     NumberValue<long, &F::cut_after, -1>},
    {"filename", SetText<&F::set_filename, &F::filename>,
     TextValue<&F::set_filename, &F::filename>},
    {"url", SetText<&F::set_url, &F::url>, TextValue<&F::set_url, &F::url>},
    {"version", SetText<&F::set_version, &F::version>,
     TextValue<&F::set_version, &F::version>},
    {"replysize", SetNumber<long, &F::reply_size, 0>,
     NumberValue<long, &F::reply_size, -1>},
    {"cutreply", SetNumber<long, &F::cut_reply_after, 0>,
     NumberValue<long, &F::cut_reply_after, -1>},
    {"stall", SetNumber<long, &F::stall_after, 0>,
     NumberValue<long, &F::stall_after, -1>},
    {"headsize", SetNumber<long, &F::head_size, 0>,
     NumberValue<long, &F::head_size, -1>},
    {"sigrate", SetNumber<long, &F::signature_rate, 1>,
     NumberValue<long, &F::signature_rate, 0>},
    {"drop", SetDrop, DropValue},
    {"noranges", SetFlag<&F::no_ranges>, FlagValue<&F::no_ranges>},
    {"etag", SetText<&F::set_etag, &F::etag>,
     TextValue<&F::set_etag, &F::etag>},
};

}  // namespace

bool ApplyFaultSwitch(const std::string& text, DevServerFaults* faults) {
  const size_t equals = text.find('=');
  const std::string name = text.substr(0, equals);
  const std::string value =
      equals == std::string::npos ? "" : text.substr(equals + 1);
  if (name == "none") {
    *faults = DevServerFaults();
    return true;
  }
  for (const FaultSwitch& fault : kSwitches) {
    if (name == fault.name)
      return fault.apply(value, faults);
  }
  return false;
}

std::string DescribeFaults(const DevServerFaults& faults) {
  std::string text;
  for (const FaultSwitch& fault : kSwitches) {
    const Word value = fault.value(faults);
    if (!value)
      continue;
    text += (text.empty() ? "" : " ") + std::string(fault.name) +
            (value->empty() ? "" : "=" + *value);
  }
  return text.empty() ? "none" : text;
}
