#include "tools/devserver/control_route.h"

#include <sstream>
#include <string>

void ControlRoute::Serve(const httplib::Request& request,
                         httplib::Response& response) {
  context_->log.Record(request, request.body);
  DevServerFaults faults = context_->faults.Get();
  bool ok = true;
  // "fault=cut=100" and the shorter "cut=100" both work, so the query text
  // is cut at the first '=' of each pair only.
  const size_t question = request.target.find('?');
  const std::string query =
      question == std::string::npos ? "" : request.target.substr(question + 1);
  std::stringstream pairs(query);
  std::string pair;
  while (std::getline(pairs, pair, '&')) {
    if (pair.empty())
      continue;
    const std::string word = httplib::detail::decode_url(pair, true);
    const bool prefixed = word.compare(0, 6, "fault=") == 0;
    ok = ApplyFaultSwitch(prefixed ? word.substr(6) : word, &faults) && ok;
  }
  if (ok)
    context_->faults.Set(faults);
  response.status = ok ? 200 : 400;
  response.set_content(
      (ok ? "faults: " : "bad fault switch; faults stay: ") +
          DescribeFaults(ok ? faults : context_->faults.Get()) + "\n",
      "text/plain");
}
