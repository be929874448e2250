#include "media/commands.h"

#include <string>
#include <tuple>

#include "media/local_import.h"
#include "media/online_import.h"
#include "media/probe.h"
#include "media/thumbnails.h"
#include "model/record.h"

namespace media {
namespace {

using core::async_command;
using core::PathArgs;
using model::field;

struct FilePathArgs {
  std::string file_path;

  static constexpr std::string_view kRecordName = "FilePathArgs";
  static constexpr auto json_fields() { return std::tuple{field("filePath", &FilePathArgs::file_path)}; }
};

struct OnlineVideoArgs {
  std::string url;

  static constexpr std::string_view kRecordName = "OnlineVideoArgs";
  static constexpr auto json_fields() { return std::tuple{field("url", &OnlineVideoArgs::url)}; }
};

}  // namespace

core::CommandList commands() {
  return {
      async_command<FilePathArgs>("detect_source",
                                  [](const FilePathArgs& args) {
                                    ProbeTools tools = default_probe_tools();
                                    tools.memo = &import_probe_memo();
                                    return detect_source(args.file_path, tools);
                                  }),
      async_command<FilePathArgs>("extract_thumbnail",
                                  [](const FilePathArgs& args) {
                                    ThumbnailTools tools = default_thumbnail_tools();
                                    tools.memo = &import_thumbnail_memo();
                                    return extract_thumbnail(args.file_path, tools);
                                  }),
      async_command<PathArgs>("get_video_base64", [](const PathArgs& args) { return video_base64(args.path); }),
      async_command<OnlineVideoArgs>("import_online_video",
                                     [](const OnlineVideoArgs& args) { return run_online_video_import(args.url); }),
  };
}

}  // namespace media
