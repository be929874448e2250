/*
 * Runs the copy worker once per request, exchanging data through two JSON files in a temporary
 * folder. generate_clip_copy_alternatives writes the input file, starts the worker and waits,
 * gathering its printed lines only as a source for a failure text. After a successful exit it
 * reads the output file and accepts it only with exactly three entries. The folder guard is
 * created before anything is written, so each later return removes the folder.
 */
#include "ai/copy_alternatives.h"

#include <stdlib.h>

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "ai/clip_finding.h"
#include "ai/llm_server_control.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/process.h"
#include "core/runner.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "core/worker_errors.h"
#include "model/json_reader.h"
#include "model/json_store.h"
#include "model/json_writer.h"
#include "projects/roots.h"

namespace ai {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStderrTag = "generate_clip_copy";

// Removes the request's hand-off folder on every way out.
struct HandOffFolder {
  fs::path path;
  // Uses the error-code form so that a failed removal cannot throw out of a destructor. Keep one
  // instance per folder: a copy would delete the folder as soon as it went out of scope.
  ~HandOffFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

}  // namespace

std::vector<std::string> copy_worker_arguments(const CopyAlternativesRequest& request, const std::string& script,
                                               const std::string& input, const std::string& output) {
  std::vector<std::string> arguments{script, input, output, "--provider",
                                     request.provider ? *request.provider : std::string(core::texts::kDefaultProvider)};
  // Unlike the clip finder, a model that is not blank is sent untrimmed.
  if (request.model && !base::is_blank(*request.model)) arguments.insert(arguments.end(), {"--model", *request.model});
  return arguments;
}

std::string copy_failure_text(std::string_view stdout_text) {
  // The lines are views into the caller's text, which therefore has to outlive this function.
  std::vector<std::string_view> lines;
  while (!stdout_text.empty()) {
    const size_t end = stdout_text.find('\n');
    // Without a further line break `end` is npos and the rest of the text becomes the last line,
    // so an unfinished final line counts too.
    std::string_view line = stdout_text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    stdout_text = end == std::string_view::npos ? std::string_view() : stdout_text.substr(end + 1);
  }
  // Searches from the end, passing over lines that are not JSON objects or have no text message.
  // For the lines {"message":"A"}, {"message":"B"} and bye, the result is B.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    auto parsed = model::parse_json(*line);
    if (!parsed || !parsed->is_object()) continue;
    const model::JsonValue* message = parsed->find("message");
    if (message && message->is_string()) return message->as_string();
  }
  return std::string(kCopyGenericFailure);
}

base::Result<std::vector<model::ClipCopyAlternative>> generate_clip_copy_alternatives(
    const CopyAlternativesRequest& request) {
  if (base::is_blank(request.transcript)) return base::fail(std::string(kNoTranscriptForCopy));
  const auto python = core::find_python();
  if (!python) return base::fail(std::string(core::kLocalRuntimeIncomplete));
  auto script = core::resolve_resource_path(kCopyScript);
  if (!script) return std::move(script).take_error();

  auto cache = projects::ensure_project_cache_root();
  if (!cache) return std::move(cache).take_error();
  const fs::path parent = cache.value() / kCopyFolderName;
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return base::fail("copy generation folder: " + base::os_error_text(error));
  // A folder of this request's own, so requests running at once never share their files.
  std::string pattern = (parent / "request-XXXXXX").string();
  // mkdtemp rewrites the X characters in place, so from here on `pattern` holds the real folder
  // path. The folder is open to this user only.
  if (::mkdtemp(pattern.data()) == nullptr) return base::fail("copy generation folder: " + base::os_error_text(errno));
  // Declared before the worker objects and the parsed reply, so it is destroyed after them and the
  // output file is still there when it is read below.
  HandOffFolder folder{fs::path(pattern)};
  const fs::path input = folder.path / "input.json";
  const fs::path output = folder.path / "output.json";

  // The texts travel in a file, so they never appear on the worker's command line.
  model::JsonValue payload = model::JsonValue::object();
  payload.set("current_headline", request.current_headline);
  payload.set("spoken_hook", request.spoken_hook);
  payload.set("transcript", request.transcript);
  if (auto written = model::write_text_atomic(input, model::to_json_text(payload)); !written) {
    return base::fail(fmt::format(fmt::runtime(core::texts::kWriteCopyInput), written.error()));
  }

  // Has to follow the same rule as copy_worker_arguments. If the two differed, the worker could
  // use the local server without this request counting as its user.
  const std::string provider = request.provider ? *request.provider : std::string(core::texts::kDefaultProvider);
  std::optional<LocalAiUse> local_use;
  if (provider == kLocalProvider) local_use.emplace();

  core::Command command = core::hidden_command(*python);
  command.args(copy_worker_arguments(request, script->string(), input.string(), output.string()));
  if (request.api_key && !base::is_blank(*request.api_key)) {
    command.env(kProviderKeyVariable, *request.api_key);
  } else {
    // Keeps a key in the application's own environment from being inherited.
    command.env_remove(kProviderKeyVariable);
  }
  // Removed for the local provider as well; this worker gets the server's address but not its
  // process id.
  command.env_remove(kServerPidVariable);
  if (local_use) set_default_local_api_base(command);

  std::string stdout_text;
  core::WorkerSpec spec{std::move(command)};
  spec.progress = core::ProgressPipe::Stdout;
  spec.other = core::OtherPipe::Collect;
  spec.register_child = true;  // ends with the application
  // Puts the line breaks back, because copy_failure_text splits on them. The text is declared
  // ahead of `spec`, whose callback refers to it.
  spec.on_line = [&stdout_text](const core::WorkerLine& line) {
    stdout_text.append(line.text);
    stdout_text += '\n';
  };
  auto exit = core::run_worker(std::move(spec));
  if (!exit) return base::fail("Could not start copy generation: " + exit.error());
  if (!exit->status.success()) {
    // The worker's error output is logged only on failure here, while the clip finder logs it
    // after each finished run.
    base::log_child_stderr(kStderrTag, exit->other_output);
    return base::fail(copy_failure_text(stdout_text));
  }
  auto text = model::read_text_file(output);
  if (!text) return base::fail("Could not read generated copy: " + text.error());
  auto alternatives = model::read_json<std::vector<model::ClipCopyAlternative>>(text.value());
  if (!alternatives) return base::fail("Generated copy was invalid: " + alternatives.error());
  // Two or four entries are refused just like none; nothing is cut or filled up.
  if (alternatives->size() != 3) return base::fail(std::string(kCopyNotThree));
  base::append_log(base::kLogInfo, "Generated 3 posting-copy alternatives");
  return std::move(alternatives).value();
}

core::CommandList copy_alternatives_commands() {
  return {core::async_command<CopyAlternativesRequest>(
      "generate_clip_copy_alternatives",
      [](const CopyAlternativesRequest& request) { return generate_clip_copy_alternatives(request); })};
}

}  // namespace ai
