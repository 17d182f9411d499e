// The number of cores, from one place.
#pragma once

#include <algorithm>
#include <thread>

namespace norv {

// The processor cores this process may run on, at least 1 (what the worker pools and the parallel
// passes size themselves by).
inline unsigned CoreCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace norv
