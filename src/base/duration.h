// Duration text as the logs and views print it: "0s", "12ms", "1.5s", "1m0s", "1h0m0s".
#pragma once

#include <chrono>
#include <string>

namespace norv {

// Formats as the common duration notation does: under one second in the largest fitting unit of ns, µs
// and ms with a trimmed fraction; from one second on as [h]h[m]m s.fraction s.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace norv
