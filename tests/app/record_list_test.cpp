// The interface's record types (ui/src/bridge/records.ts) against the native record declarations: every record
// that crosses the bridge is declared in records.ts with the native fields (names, whether the key may be left
// out, value types), every record a command's argument or reply names is either checked here or listed as built
// by hand, and records.ts declares no interface that is neither.
//
// How a native field reads in TypeScript (the type of the value is core::typescript_type's):
//   field() of a plain member, defaulted_field()    key: T            (always written)
//   field() of an optional member                    key: T | null     (written as null without a value)
//   omitted_when_none()                              key?: T | null    (left out without a value; null reads too)
// A native text may be narrowed in records.ts to a union of string literals (the values the native side writes),
// and a value the native side passes on unread (unknown) to an interface built by hand (the worker's result);
// a native enumeration must list exactly its names. `type A = B;` makes A another name of B.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "accounts/account_service.h"
#include "accounts/clip_host.h"
#include "accounts/google_sign_in.h"
#include "accounts/instagram_connection.h"
#include "accounts/instagram_publish.h"
#include "accounts/tiktok_post.h"
#include "accounts/token_store.h"
#include "accounts/youtube_connection.h"
#include "accounts/youtube_upload.h"
#include "ai/api_keys.h"
#include "app/command_table.h"
#include "core/typescript_type.h"
#include "model/last_render.h"
#include "model/records_caption.h"
#include "model/records_clip.h"
#include "model/records_clip_settings.h"
#include "model/records_copy.h"
#include "model/records_media.h"
#include "model/records_recent.h"
#include "model/records_reply.h"
#include "render/caption_templates.h"
#include "support/checkout.h"

namespace app {
namespace {

// Replies the native side builds as JSON by hand (no record declares them), with the function that builds them;
// their interfaces in records.ts are kept by the tests of those functions and the page tests.
const std::map<std::string, std::string> kBuiltByHand = {
    {"ProjectInfo", "projects: to_json(ProjectInfo)"},
    {"OpenProject", "projects: open_project_json"},
    {"RecoverySession", "projects: recovery_check_json"},
    {"RecoveryCheck", "projects: recovery_check_json"},
    {"CacheCleanupReport", "projects: sweep_orphan_caches"},
    {"ProjectState", "projects: inspect_project_state"},
    {"MemoryStatus", "core: memory status"},
    {"DebugInfo", "ai: debug_info"},
    {"LocalModelCheck", "ai: check_local_ai_model"},
    {"LocalModelEntry", "ai: list_local_models"},
    {"RenderedClipResult", "render: the render worker's per-clip result, passed on"},
    // Not a reply: the clips the page keeps in its workflow (app/workflow.ts), built from the render replies.
    {"RenderedClip", "the interface itself"},
};

// One field as records.ts spells it.
struct TsField {
  bool omittable = false;
  std::string type;
};

struct TsRecords {
  std::map<std::string, std::map<std::string, TsField>> interfaces;
  std::map<std::string, std::string> aliases;  // [export] type A = <text>;
};

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  const auto last = text.find_last_not_of(" \t;");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

TsRecords read_records_ts(std::string& error) {
  TsRecords read;
  std::ifstream source(testing_support::source_dir() + "/ui/src/bridge/records.ts");
  if (!source) {
    error = "ui/src/bridge/records.ts is missing";
    return read;
  }
  // A record that only records.ts itself names is declared without `export`.
  const std::regex opening(R"re(^(?:export )?interface ([A-Za-z0-9_]+) \{$)re");
  const std::regex alias(R"re(^(?:export )?type ([A-Za-z0-9_]+) = (.+);$)re");
  const std::regex member(R"re(^  ([a-zA-Z0-9_]+)(\??): (.+);(\s*//.*)?$)re");
  std::string line;
  std::smatch match;
  std::map<std::string, TsField>* open = nullptr;
  std::string open_name;
  while (std::getline(source, line)) {
    if (open) {
      if (line == "}") {
        open = nullptr;
      } else if (std::regex_match(line, match, member)) {
        if (!open->emplace(match[1], TsField{match[2] == "?", trim(match[3])}).second) {
          error += open_name + "." + std::string(match[1]) + " is declared twice\n";
        }
      } else if (trim(line).rfind("/*", 0) != 0 && trim(line).rfind('*', 0) != 0 && trim(line).rfind("//", 0) != 0 &&
                 !trim(line).empty()) {
        error.append("records.ts: cannot read this line of ").append(open_name).append(":\n").append(line) += '\n';
      }
    } else if (std::regex_match(line, match, opening)) {
      open_name = match[1];
      open = &read.interfaces[open_name];
    } else if (std::regex_match(line, match, alias)) {
      read.aliases[match[1]] = trim(match[2]);
    }
  }
  return read;
}

// The native records to check, by kRecordName, with their fields as records.ts must spell them; records that a
// checked record holds are added too.
struct NativeRecord {
  std::map<std::string, TsField> fields;
  std::string spelled;  // the interface as records.ts would declare it
};

template <class T>
struct RecordsWithin {
  static void add(std::map<std::string, NativeRecord>&) {}
};

template <class R>
void add_record(std::map<std::string, NativeRecord>& records);

template <class T>
void add_records_within(std::map<std::string, NativeRecord>& records) {
  using U = std::remove_cvref_t<T>;
  if constexpr (model::JsonRecord<U>) {
    add_record<U>(records);
  } else {
    RecordsWithin<U>::add(records);
  }
}

template <class T>
struct RecordsWithin<std::optional<T>> {
  static void add(std::map<std::string, NativeRecord>& records) { add_records_within<T>(records); }
};
template <class T>
struct RecordsWithin<std::vector<T>> {
  static void add(std::map<std::string, NativeRecord>& records) { add_records_within<T>(records); }
};
template <class T>
struct RecordsWithin<std::map<std::string, T>> {
  static void add(std::map<std::string, NativeRecord>& records) { add_records_within<T>(records); }
};

template <class R>
void add_record(std::map<std::string, NativeRecord>& records) {
  const std::string name(R::kRecordName);
  if (records.count(name)) return;
  NativeRecord& record = records[name];
  std::string spelled = "export interface " + name + " {\n";
  model::for_each_field<R>([&](const auto& field) {
    using T = std::remove_cvref_t<decltype(std::declval<R>().*(field.member))>;
    TsField ts{field.omitted_when_none, core::typescript_type<T>()};
    record.fields.emplace(std::string(field.key), ts);
    spelled += "  " + std::string(field.key) + (ts.omittable ? "?: " : ": ") + ts.type + ";\n";
  });
  record.spelled = spelled + "}";
  model::for_each_field<R>(
      [&](const auto& field) { add_records_within<decltype(std::declval<R>().*(field.member))>(records); });
}

template <class... R>
std::map<std::string, NativeRecord> native_records() {
  std::map<std::string, NativeRecord> records;
  (add_record<R>(records), ...);
  return records;
}

// Every record that crosses the bridge and is declared natively.
std::map<std::string, NativeRecord> crossing_records() {
  return native_records<
      // projects and the per-clip edit data
      model::RecentProject, model::LastRender, model::ClipTrim, model::ClipCaptions, model::ClipHeadline,
      model::ClipCopy, model::ClipSettings,
      // media
      model::VideoInfo, model::OnlineVideo, model::TranscriptionResult, model::TranscriptionWord,
      // clip analysis and the local AI engine
      model::FindClipsResult, model::SystemInfo, model::CudaStatus, model::ApiKeyCheck, model::SpeechModelCheck,
      model::StorageConfig, ai::ApiKeyProvider,
      // rendering, captions and export
      model::CropConfig, model::ContentAnalysis, model::RenderSummary, model::RenderResult, model::CaptionsResult,
      render::CustomTemplate,
      // sign-in, accounts and publishing
      accounts::TokenResponse, accounts::ProductUpdatesState, accounts::YoutubeStatus, accounts::YoutubeUploadResult,
      accounts::InstagramStatus, accounts::InstagramPublishResult, accounts::TempClipUpload, accounts::TiktokStatus,
      accounts::TiktokPublishResult>();
}

// Native record names that records.ts gives another name (the native name reads as the interface's).
const std::map<std::string, std::string> kInterfaceNames = {
    {"SpeechModelCheck", "ModelCheck"},
    {"TranscriptionResult", "TranscriptionFileOutput"},
};

const std::regex kIdentifier(R"re(\b[A-Z][A-Za-z0-9_]*\b)re");

// `type` with every alias of records.ts replaced by what it names, and native names by the interface's names.
std::string resolve(std::string type, const TsRecords& ts) {
  for (int round = 0; round < 8; ++round) {
    std::string out;
    std::sregex_iterator it(type.begin(), type.end(), kIdentifier), end;
    size_t at = 0;
    bool changed = false;
    for (; it != end; ++it) {
      out += type.substr(at, it->position() - at);
      at = it->position() + it->length();
      std::string name = it->str();
      if (const auto renamed = kInterfaceNames.find(name); renamed != kInterfaceNames.end()) {
        name = renamed->second;
        changed = true;
      }
      if (const auto alias = ts.aliases.find(name); alias != ts.aliases.end()) {
        const bool listed = type.compare(at, 2, "[]") == 0;
        const bool union_type = alias->second.find('|') != std::string::npos;
        name = listed && union_type ? "(" + alias->second + ")" : alias->second;
        changed = true;
      }
      out += name;
    }
    out += type.substr(at);
    type = out;
    if (!changed) break;
  }
  return type;
}

// A union of string literals, possibly with "| null".
bool string_literals(const std::string& type, bool& nullable) {
  static const std::regex literals(R"re(^"[^"]*"( \| "[^"]*")*( \| null)?$)re");
  if (!std::regex_match(type, literals)) return false;
  nullable = type.size() >= 7 && type.compare(type.size() - 7, 7, " | null") == 0;
  return true;
}

bool same_type(const std::string& native, const std::string& interface_type, const TsRecords& ts) {
  const std::string want = resolve(native, ts);
  const std::string have = resolve(interface_type, ts);
  if (want == have) return true;
  if (want.find("unknown") != std::string::npos) {
    // A value the native side passes on as it came (a worker's result) reads as an interface built by hand.
    std::string names;
    for (const auto& [name, where] : kBuiltByHand) names += (names.empty() ? "" : "|") + name;
    std::string pattern = std::regex_replace(want, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    pattern = std::regex_replace(pattern, std::regex("unknown"), "(" + names + ")");
    if (std::regex_match(have, std::regex(pattern))) return true;
  }
  bool nullable = false;
  if (string_literals(have, nullable)) return want == (nullable ? "string | null" : "string");
  return false;
}

// The interface records.ts declares for the native record `name` (following aliases and renames).
std::string interface_name(const std::string& name, const TsRecords& ts) { return resolve(name, ts); }

TEST(CommandList, TheInterfaceDeclaresEveryNativeRecordWithItsFields) {
  std::string error;
  const TsRecords ts = read_records_ts(error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_GT(ts.interfaces.size(), 30u) << "records.ts: no interfaces read";

  for (const auto& [name, record] : crossing_records()) {
    const std::string declared = interface_name(name, ts);
    const auto found = ts.interfaces.find(declared);
    ASSERT_NE(found, ts.interfaces.end()) << "records.ts lacks the native record " << name << "; add:\n"
                                          << record.spelled;
    std::ostringstream wrong;
    for (const auto& [key, field] : record.fields) {
      const auto have = found->second.find(key);
      if (have == found->second.end()) {
        wrong << "  lacks `" << key << "`\n";
        continue;
      }
      if (have->second.omittable != field.omittable) {
        wrong << "  `" << key << "` " << (field.omittable ? "may be left out (key?:)" : "is always present (key:)")
              << "\n";
      }
      if (!same_type(field.type, have->second.type, ts)) {
        wrong << "  `" << key << "` is " << field.type << ", not " << have->second.type << "\n";
      }
    }
    for (const auto& [key, field] : found->second) {
      if (!record.fields.count(key)) wrong << "  has `" << key << "`, which the native record does not\n";
    }
    EXPECT_TRUE(wrong.str().empty()) << "records.ts: " << declared << " differs from the native record " << name
                                     << ":\n"
                                     << wrong.str() << "the native record reads:\n"
                                     << record.spelled;
  }
}

TEST(CommandList, EveryRecordTheCommandsNameIsCheckedOrBuiltByHand) {
  std::string error;
  const TsRecords ts = read_records_ts(error);
  ASSERT_TRUE(error.empty()) << error;
  std::set<std::string> checked;
  for (const auto& [name, record] : crossing_records()) checked.insert(interface_name(name, ts));

  std::set<std::string> named;
  for (const auto& spec : command_table()) {
    std::string types = spec.result;
    for (const auto& arg : spec.args) types += " " + arg.type;
    for (std::sregex_iterator it(types.begin(), types.end(), kIdentifier), end; it != end; ++it) {
      if (it->str() != "Record") named.insert(interface_name(it->str(), ts));
    }
  }
  for (const auto& name : named) {
    EXPECT_TRUE(checked.count(name) || kBuiltByHand.count(name))
        << name << " is named by a command but neither checked against a native record here nor built by hand";
  }
  for (const auto& [name, fields] : ts.interfaces) {
    EXPECT_TRUE(checked.count(name) || kBuiltByHand.count(name))
        << "records.ts declares " << name << ", which is neither a native record checked here nor built by hand";
  }
  for (const auto& [name, where] : kBuiltByHand) {
    EXPECT_TRUE(ts.interfaces.count(name)) << name << " is listed as built by hand but records.ts lacks it";
    EXPECT_FALSE(checked.count(name)) << name << " is a native record: take it off the built-by-hand list";
  }
}

}  // namespace
}  // namespace app
