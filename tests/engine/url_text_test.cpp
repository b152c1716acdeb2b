#include "engine/url_text.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The user information of a URL lies between its scheme and the last "@" of its authority;
// an "@" in the path, the query or the trail byte of a double-byte character is none.
TEST(UrlTextTest, UserInformationIsFoundInTheAuthorityOnly) {
  const struct {
    ByteString url;
    ByteString withoutUserInfo;
    ByteString passwordHidden;
  } cases[] = {
      {"http://user:pw@host/p", "http://host/p", "http://user:***@host/p"},
      {"http://host/a@b", "http://host/a@b", "http://host/a@b"},
      {"http://u@host/", "http://host/", "http://u@host/"},
      {"https://u:p@h:8080/x?y@z", "https://h:8080/x?y@z", "https://u:***@h:8080/x?y@z"},
      {"http://a:b@c@host", "http://host", "http://a:***@host"},
      {"http://h?q=u:p@x", "http://h?q=u:p@x", "http://h?q=u:p@x"},
      {ByteString("http://\x81@host/"), ByteString("http://\x81@host/"),
       ByteString("http://\x81@host/")},
      {"ftp://u:p@h/", "ftp://u:p@h/", "ftp://u:p@h/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.str());
    EXPECT_EQ(withoutUserInfo(c.url), c.withoutUserInfo);
    EXPECT_EQ(withPasswordHidden(c.url), c.passwordHidden);
  }
}

}  // namespace
}  // namespace tarnwick
