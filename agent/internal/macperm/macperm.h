// Whether the operating system itself lets this program record the screen
// and control input. Only one platform asks the user for these rights; on
// the platforms we build for they are always granted.
#pragma once

namespace tovc::macperm {

inline bool ScreenGranted() { return true; }
inline bool ControlGranted() { return true; }

}  // namespace tovc::macperm
