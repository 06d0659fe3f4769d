// The broker's endpoint: a build setting of each program (broker_url.cpp),
// so that a test build of the program can join a broker of its own.
#pragma once

namespace tovc {

extern const char* const brokerURL;

}  // namespace tovc
