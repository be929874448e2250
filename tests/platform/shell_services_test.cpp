/*
 * Checks address filtering, file-drop parsing and Brotli unpacking through return values and error
 * texts, with fixed inputs and no state shared between the tests.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/brotli.h"
#include "platform/opener.h"
#include "platform/web_window.h"

namespace platform {
namespace {

TEST(Opener, PassesOnlyWebMailAndTelephoneAddresses) {
  for (const char* url :
       {"https://example.com/a?b=c", "http://x", "HTTPS://EXAMPLE.COM", "mailto:a@b.c", "tel:+4930123"}) {
    // Accepted addresses go to the predicate alone, never to open_url, so that a test run opens
    // nothing on the desktop.
    EXPECT_TRUE(is_openable_url(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "ftp://host/", "https://",
                          "smb://server/share", "-x", "https://a\nb", "data:text/html,x", ""}) {
    EXPECT_FALSE(is_openable_url(url)) << url;
    // The opener must refuse by itself, even when a caller skipped is_openable_url.
    EXPECT_FALSE(open_url(url).ok()) << url;
  }
  EXPECT_EQ(open_url("file:///etc/passwd").error(), "the opener only opens http, https, mailto and tel addresses");
}

TEST(Opener, RefusesPathsThatDoNotExist) {
  auto opened = open_folder_of("/no/such/folder/anywhere");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "path does not exist: /no/such/folder/anywhere");
}

TEST(FileDrops, TakeTheLocalPathsOfAUriList) {
  // Of the five non-empty lines only the two file URIs yield paths, in list order, with %20
  // decoded to a space and %3A to a colon.
  const auto paths = paths_from_uri_list(
      "# a comment\r\nfile:///home/me/My%20Video.mp4\r\nhttps://example.com/x.mp4\r\n"
      "file:///tmp/a%3Ab.mov\r\n\r\nnot a uri\n");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/me/My Video.mp4", "/tmp/a:b.mov"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(Brotli, RefusesAStreamOfTheWrongSize) {
  // "hello" compressed by brotli at quality 11.
  const std::string packed("\x0f\x02\x80\x68\x65\x6c\x6c\x6f\x03", 9);
  auto plain = brotli_decompress(packed, 5);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(*plain, "hello");
  // The stream is intact, but it holds 5 bytes and 4 were announced.
  EXPECT_FALSE(brotli_decompress(packed, 4).ok());
  EXPECT_FALSE(brotli_decompress("garbage", 5).ok());
}

}  // namespace
}  // namespace platform
