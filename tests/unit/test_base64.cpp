/*
 * Checks that base64 text decodes to the bytes it came from and that malformed text gives no
 * value.
 */
#include "passphrase/base64.h"

#include <gtest/gtest.h>

namespace kavrin {
namespace {

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 120; ++n) {
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
    bytes.push_back(static_cast<char>(n * 37));
  }
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode(std::string("\0\0\0", 3)), "AAAA");
}

TEST(Base64, RejectsMalformedText) {
  // In "YWJ=" the J is 001001; its last two bits belong to no byte and must be zero, as in "YWI=".
  for (const char* bad : {"YWI", "YW=I", "Y===", "YWJ=YWI=", "YW I", "YWI*", "YWJ=", "YR==", "=AAA"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
  EXPECT_TRUE(base64_decode(""));
}

}  // namespace
}  // namespace kavrin
