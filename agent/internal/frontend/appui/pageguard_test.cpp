/*
 * Drives a fresh pageGuard through scripted sequences of expect, navigate and message steps and
 * compares each answer with the table. The three scenarios cover everything that could replace our
 * page once it has loaded, which message sources count as ours, and that nothing is allowed before
 * expectPage.
 */
#include "frontend/appui/pageguard.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovc::appui {
namespace {

// What the web view reports, in order, and what the guard must answer.
struct step {
  // An expect step ignores `uri` and `allowed`; a navigate step checks allowNavigation and a
  // message step checks fromOurPage, each against `allowed`.
  enum { expect, navigate, message } what;
  std::string uri;
  bool allowed = false;
};

struct scenario {
  const char* name;
  std::vector<step> steps;
};

// The address the page is taken to load at; the guard compares it only as text and never decodes
// it.
const std::string ourPage = "data:text/html;charset=utf-8;base64,PGh0bWw+";

TEST(PageGuard, OnlyOurPageLoadsAndSpeaks) {
  const std::vector<scenario> table = {
      {"our page, then everything that would replace it",
       {{step::expect, ""},
        {step::navigate, ourPage, true},
        {step::message, ourPage, true},
        {step::message, "about:blank", true},
        {step::navigate, "https://example.com/", false},
        {step::navigate, ourPage, false},  // a reload
        {step::navigate, "about:srcdoc", false},
        {step::navigate, "javascript:alert(1)", false},
        {step::message, ourPage, true}}},
      {"messages from other documents",
       {{step::expect, ""},
        {step::navigate, "about:blank", true},
        {step::message, "https://example.com/", false},
        {step::message, "data:text/html,<p>other", false},
        {step::message, "about:blank#x", false},
        {step::message, "file:///C:/Users/x/page.html", false},
        {step::message, "", false},
        {step::message, "about:blank", true}}},
      {"nothing before our page",
       {{step::message, "about:blank", false},
        {step::navigate, "https://example.com/", false},
        {step::message, "https://example.com/", false},
        {step::expect, ""},
        {step::message, "about:blank", false},
        {step::navigate, "about:blank", true},
        {step::message, "about:blank", true}}},
  };
  // Each scenario gets a new guard, so no state from one scenario carries over into the next.
  for (const scenario& s : table) {
    // The same address appears in several scenarios, so the scenario's name is what tells failures
    // apart.
    SCOPED_TRACE(s.name);
    pageGuard guard;
    for (const step& st : s.steps) {
      switch (st.what) {
        case step::expect:
          guard.expectPage();
          break;
        case step::navigate:
          EXPECT_EQ(guard.allowNavigation(st.uri), st.allowed) << "navigation to " << st.uri;
          break;
        case step::message:
          EXPECT_EQ(guard.fromOurPage(st.uri), st.allowed) << "message from " << st.uri;
          break;
      }
    }
  }
}

}  // namespace
}  // namespace tovc::appui
