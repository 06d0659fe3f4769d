// The program's icon (the Windows icon file), for the Linux window.
#pragma once

#include <span>

namespace tovc::appui {

std::span<const unsigned char> appIcon();

}  // namespace tovc::appui
