// The page's files as compiled into the program (made at build time from
// the page folder by embed.cmake).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tovc::appui::files {

extern const std::string_view Markup;
extern const std::string_view Style;
extern const std::string_view Script;
extern const std::span<const std::uint8_t> Logo;

}  // namespace tovc::appui::files
