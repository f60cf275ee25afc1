#include "tools/devserver/control_route.h"

#include <sstream>
#include <string>

void ControlRoute::Serve(const httplib::Request& request,
                         httplib::Response& response) {
  context_->log.Record(request, request.body);
  // "fault=cut=100" and the shorter "cut=100" both work, so the query text
  // is cut at the first '=' of each pair only.
  const size_t question = request.target.find('?');
  const std::string query =
      question == std::string::npos ? "" : request.target.substr(question + 1);
  DevServerFaults faults;
  // Applied under the faults' lock: a request that uses up a counted
  // switch meanwhile is not undone.
  const bool ok = context_->faults.Update([&](DevServerFaults* changed) {
    bool all_known = true;
    std::stringstream pairs(query);
    std::string pair;
    while (std::getline(pairs, pair, '&')) {
      if (pair.empty())
        continue;
      const std::string word = httplib::detail::decode_url(pair, true);
      const bool prefixed = word.compare(0, 6, "fault=") == 0;
      all_known = ApplyFaultSwitch(prefixed ? word.substr(6) : word, changed) &&
                  all_known;
    }
    faults = *changed;
    return all_known;
  });
  response.status = ok ? 200 : 400;
  response.set_content(
      (ok ? "faults: " : "bad fault switch; faults stay: ") +
          DescribeFaults(ok ? faults : context_->faults.Get()) + "\n",
      "text/plain");
}
