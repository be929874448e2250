/*
 * Checks in one table that the extension alone, in upper or lower case, decides a path's content
 * type.
 */
#include "base/content_type.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(ContentTypes, FollowTheExtensionCaseInsensitively) {
  // The dot in "/dir.v2/file" belongs to the folder, so the file counts as having no extension and
  // gets the general binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},    {"/assets/App-B6CF-l53.js", "application/javascript"},
      {"/assets/App.CSS", "text/css; charset=utf-8"}, {"/fonts/Geist-Bold.woff2", "font/woff2"},
      {"/reelvane-icon.svg", "image/svg+xml"},        {"/caption-previews/karaoke.mp4", "video/mp4"},
      {"/home/me/clip.MOV", "video/quicktime"},       {"/no/extension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(base::content_type_for_path(path), type) << path;
}

}  // namespace
}  // namespace core
