/*
 * Tests the exact consent text and its signature, the broker message decoder, including a deeply
 * nested candidate decoded on a 1 MiB stack, the end-reason texts and the permission set.
 */
#include "session/sign.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "base/base64.h"
#include "session/perms.h"
#include "session/protocol.h"

namespace tovc::session {
namespace {

// A signature that does not decode as base64url counts as not verifying, so the test fails on the
// expectation rather than on a thrown error.
bool verifies(const KeyPair& k, const std::string& text, const std::string& sigB64) {
  auto sig = base::DecodeRawURL(sigB64);
  if (!sig) return false;
  return crypto::Verify(k.Public(), crypto::AsBytes(text), *sig);
}

TEST(SignConsent, SignsTheExactText) {
  auto k = KeyPair::Generate();
  ASSERT_TRUE(k.has_value());
  auto sig = SignConsent(*k, "sid1", "jti1", "allow", {"chat", "view"}, 1700000000);
  ASSERT_TRUE(sig.has_value());
  // 64 bytes are 512 bits, which need 85.3 six-bit characters, so 86 characters with no padding.
  EXPECT_EQ(sig->size(), 86u);
  EXPECT_TRUE(verifies(*k, "tovc1-consent\nsid1\njti1\nallow\nchat,view\n1700000000", *sig));
  // The same permissions in the other order must not verify, because ConsentText joins them in the
  // given order without sorting.
  EXPECT_FALSE(verifies(*k, "tovc1-consent\nsid1\njti1\nallow\nview,chat\n1700000000", *sig));
  // A decline has an empty permission line and no final line feed.
  EXPECT_EQ(ConsentText("s", "j", "decline", {}, 5), "tovc1-consent\ns\nj\ndecline\n\n5");
  auto other = KeyPair::Generate();
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->Public(), k->Public());
}

TEST(Protocol, DecodeAndEndReasons) {
  // The unknown field "x" does not make decoding fail, and a message with no candidate field
  // leaves Candidate empty.
  auto m = decodeMsg(R"({"t":"ice","iceServers":[{"urls":["stun:x"],"credential":"c"}],"now":5,"x":1})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->T, "ice");
  ASSERT_EQ(m->IceServers.size(), 1u);
  EXPECT_EQ(m->IceServers[0].Credential, "c");
  EXPECT_EQ(m->Now, 5);
  EXPECT_FALSE(m->Candidate.has_value());
  // An explicit null candidate is kept as a present JSON null, unlike an absent one.
  auto c = decodeMsg(R"({"t":"rtc.candidate","candidate":null})");
  ASSERT_TRUE(c && c->Candidate);
  EXPECT_TRUE(c->Candidate->is_null());
  EXPECT_FALSE(decodeMsg("not json"));
  // A field of the wrong type, here "now" as a string, rejects the whole message.
  EXPECT_FALSE(decodeMsg(R"({"t":"join.ok","now":"5"})"));
  EXPECT_EQ(endReason("consent_rejected"), "Tovrin couldn't confirm your answer \u2014 please try again");
  // Both an empty reason and an unknown reason fall back to the same general text.
  EXPECT_EQ(endReason(""), "it was ended");
  EXPECT_EQ(endReason("nope"), "it was ended");
}

// The broker's texts are read on a thread whose stack may be as small as
// 1 MiB (every Windows thread): a candidate nested 32,000 deep, as much as
// one 64 KiB message holds, must be dropped there without building it.
TEST(Protocol, DeeplyNestedCandidateIsDroppedOnASmallStack) {
  constexpr int levels = 32000;
  // 32,000 opening and 32,000 closing brackets make 64,000 characters, which stay under 65,536
  // with the prefix included.
  std::string text =
      R"({"t":"rtc.candidate","candidate":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  ASSERT_LE(text.size(), 65536u);
  struct job {
    std::string text;
    bool decoded = true;
  } j{text};
  // Raw pthreads are used because std::thread cannot set its stack size.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
  pthread_t th;
  ASSERT_EQ(pthread_create(
                &th, &attr,
                [](void* p) -> void* {
                  auto* jb = static_cast<job*>(p);
                  jb->decoded = decodeMsg(jb->text).has_value();
                  return nullptr;
                },
                &j),
            0);
  ASSERT_EQ(pthread_join(th, nullptr), 0);
  pthread_attr_destroy(&attr);
  // decoded starts as true, so false shows that decodeMsg returned on the small stack and refused
  // the message.
  EXPECT_FALSE(j.decoded);
  // A candidate of ordinary depth still passes.
  auto ok =
      decodeMsg(R"({"t":"rtc.candidate","candidate":{"candidate":"candidate:1 1 udp 1 ::1 9 typ host"}})");
  ASSERT_TRUE(ok && ok->Candidate);
  EXPECT_TRUE(ok->Candidate->is_object());
}

TEST(Perms, SortedCopyWithoutDuplicates) {
  permSet p;
  p.add("view");
  p.add("chat");
  // The second "view" is not stored twice, and List returns the entries sorted rather than in the
  // order they were added.
  p.add("view");
  EXPECT_TRUE(p.Has("chat"));
  EXPECT_FALSE(p.Has("files"));
  EXPECT_EQ(p.List(), (std::vector<std::string>{"chat", "view"}));
}

}  // namespace
}  // namespace tovc::session
