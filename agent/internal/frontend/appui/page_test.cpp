/*
 * Checks the text that Page() assembles: no marker is left, the style sheet and the script appear
 * whole between their tags, the logo decodes back to the embedded PNG bytes, the head declares
 * language, charset, title and a content policy, and neither inlined file can close its own
 * element. Each test builds the page afresh and searches it as plain text, with between() cutting
 * out what lies between two delimiters.
 */
#include "frontend/appui/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "frontend/appui/page_files.h"

namespace tovc::appui {
namespace {

// Returns the text after the first `open` and before the first `close` that follows it, or "" when
// either is missing, so a missing tag shows up as an empty result. Example: between("a<b>x</b>",
// "<b>", "</b>") gives "x".
std::string between(const std::string& s, const std::string& open, const std::string& close) {
  auto a = s.find(open);
  if (a == std::string::npos) return "";
  a += open.size();
  auto b = s.find(close, a);
  return b == std::string::npos ? "" : s.substr(a, b - a);
}

TEST(Page, AllPartsAreInlinedAndNoMarkerIsLeft) {
  const std::string page = Page();
  for (const char* marker : {"/*CSS*/", "/*JS*/", "{{LOGO}}"}) {
    EXPECT_EQ(page.find(marker), std::string::npos) << marker;
  }
  // This holds only while the first "</style>" after "<style>" is the one that ends the inlined
  // sheet, which the last test keeps true.
  EXPECT_EQ(between(page, "<style>", "</style>"), files::Style);
  EXPECT_EQ(between(page, "<script>", "</script>"), files::Script);
}

TEST(Page, LogoIsTheEmbeddedPngAsADataUrl) {
  const std::string page = Page();
  // The base64 text runs up to the next quote, a character that base64 output never contains.
  const std::string b64 = between(page, "src=\"data:image/png;base64,", "\"");
  auto png = base::DecodeStd(b64);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(*png, std::vector<std::uint8_t>(files::Logo.begin(), files::Logo.end()));
  // The eight-byte PNG file signature; it is checked as well as the byte comparison, so a logo
  // file that is not a PNG also fails.
  const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Makes sure std::equal cannot read past a decoded result that is shorter than the signature.
  ASSERT_GE(png->size(), signature.size());
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png->begin()));
}

TEST(Page, DeclaresLanguageCharsetTitleAndAPolicyThatAllowsNothingOutside) {
  const std::string page = Page();
  EXPECT_NE(page.find("<html lang=\"en-GB\">"), std::string::npos);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Mirra Connect — MirraSuite</title>"), std::string::npos);
  EXPECT_NE(page.find("content=\"default-src 'none'; img-src data:; style-src 'unsafe-inline'; "
                      "script-src 'unsafe-inline'\""),
            std::string::npos);
  // No address of any kind: everything the page shows is in the page.
  EXPECT_EQ(page.find("://"), std::string::npos);
}

TEST(Page, InlinedFilesCannotCloseTheirOwnElement) {
  // A closing tag inside the style sheet or the script would end the element
  // early and spill the rest into the page as text.
  auto lower = [](std::string_view s) {
    std::string l(s);
    // The cast to unsigned char comes first because std::tolower on a negative char, such as a
    // UTF-8 byte above 0x7F, is undefined. Lowering also catches "</STYLE" and other mixed-case
    // spellings.
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
  };
  EXPECT_EQ(lower(files::Style).find("</style"), std::string::npos);
  EXPECT_EQ(lower(files::Script).find("</script"), std::string::npos);
}

}  // namespace
}  // namespace tovc::appui
