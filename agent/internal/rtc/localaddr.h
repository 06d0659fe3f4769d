// Whether this machine has an address other than loopback and link-local
// ones. ICE gathers no loopback candidates unless asked to, so a machine
// without any other address (a sealed test network) asks for them.
#pragma once

namespace tovc::rtc {

bool HasRoutableAddress();

}  // namespace tovc::rtc
