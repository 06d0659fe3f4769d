// Time points as UTC text.
#pragma once

#include <chrono>
#include <string>

namespace tovc::base {

// "YYYYMMDDhhmmss" in UTC, as X.509 validity times are given to Mbed TLS.
std::string UTCStamp(std::chrono::system_clock::time_point t);

}  // namespace tovc::base
