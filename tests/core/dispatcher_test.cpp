/*
 * Tests the command dispatcher by pushing calls through invoke_handler and comparing the answer
 * text, the ok flag and, for some cases, the thread that did the work. The suite first registers
 * the real command table, then small test commands whose bodies echo their arguments. Most tests
 * build a call with start, wait with finish, or do both with call; answer_of serves calls that set
 * fields start does not offer. An atomic counter raised by some test bodies shows whether a
 * refused call still ran its body. Registered commands stay registered from one test to the next,
 * so state used by a body registered inside a test is static.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "core/cancel_flags.h"
#include "core/commands.h"

namespace core {
namespace {

using model::JsonValue;
using namespace std::chrono_literals;

// Longer than the 30s that the rendezvous body waits, so a body that gives up there still delivers
// its "false" answer instead of looking like a lost one.
constexpr auto kAnswerTimeout = 60s;

// What a finished call left behind. The counter is shared with the responder, not copied, so a
// test reads the live count.
struct Outcome {
  bool handled = false;
  CommandAnswer answer;
  std::shared_ptr<std::atomic<int>> answers;  // how many times the responder ran
};

// Invokes `name` and returns at once with a future of its first answer.
struct Pending {
  // The value invoke_handler returned. It says whether the call was accepted under that name, not
  // whether it succeeded: a bad argument gives handled true with ok false, while an unknown name
  // or a refused caller gives false and is still answered.
  bool handled = false;
  std::future<CommandAnswer> answer;
  std::shared_ptr<std::atomic<int>> answers;
};

// Does not wait for the answer, so several calls can be in flight at once. The caller defaults to
// the accepted kind, because a call with no caller set is refused.
Pending start(std::string name, JsonValue args = JsonValue::object(), bool raw_payload = false,
              CallerKind caller = CallerKind::AppTopLevelPage) {
  // Counter and promise are held by shared_ptr because the responder can run on another thread
  // after this function has returned; its captures keep both alive until then.
  auto answers = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  Pending pending;
  pending.answer = promise->get_future();
  pending.answers = answers;
  CommandCall command;
  command.name = std::move(name);
  command.args = std::move(args);
  command.raw_payload = raw_payload;
  command.caller = caller;
  command.respond = [answers, promise](CommandAnswer answer) {
    // fetch_add returns the old value, so only the first answer sees 0 and fills the promise. A
    // second answer still raises the count to 2, where a test can see it, but skips set_value,
    // which would throw on a promise already satisfied.
    if (answers->fetch_add(1) == 0) promise->set_value(std::move(answer));
  };
  pending.handled = invoke_handler(std::move(command));
  return pending;
}

// Takes the Pending by value because a future gives up its result only once; callers have to move
// theirs in.
Outcome finish(Pending pending) {
  Outcome outcome;
  outcome.handled = pending.handled;
  // A non-fatal check, since the ASSERT macros return without a value and so cannot be used in a
  // function that returns an Outcome.
  EXPECT_EQ(pending.answer.wait_for(kAnswerTimeout), std::future_status::ready);
  outcome.answer = pending.answer.get();
  outcome.answers = pending.answers;
  return outcome;
}

Outcome call(std::string name, JsonValue args = JsonValue::object(), bool raw_payload = false,
             CallerKind caller = CallerKind::AppTopLevelPage) {
  return finish(start(std::move(name), std::move(args), raw_payload, caller));
}

// Builds a JSON object from key and value pairs, so args({{"to", 5}}) is {"to":5} and args({}) is
// an empty object.
JsonValue args(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  JsonValue value = JsonValue::object();
  for (const auto& [key, item] : members) value.set(key, item);
  return value;
}

using model::field;

// Test commands whose bodies record that they ran and echo what they read.
std::atomic<int> g_body_runs{0};

// Arguments are read in the order json_fields lists them, not the order the call gives them. That
// is why a call with only a bad `to` is reported as missing `from`.
struct CopyArgs {
  std::string from;
  std::string to;
  static constexpr std::string_view kRecordName = "CopyArgs";
  static constexpr auto json_fields() { return std::tuple{field("from", &CopyArgs::from), field("to", &CopyArgs::to)}; }
};

// The two optional members accept both a missing key and null. The plain bool has to be present as
// a boolean, and its default of false does not stand in for a missing key.
struct KindsArgs {
  std::optional<std::string> name;
  std::optional<double> size;
  bool really = false;
  static constexpr std::string_view kRecordName = "KindsArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("name", &KindsArgs::name), field("size", &KindsArgs::size),
                      field("really", &KindsArgs::really)};
  }
};

// Used both as an argument and as a reply. kRecordName is the text that shows up in "expected
// struct CustomTemplate" and in the described argument type.
struct CustomTemplate {
  std::string slug;
  static constexpr std::string_view kRecordName = "CustomTemplate";
  static constexpr auto json_fields() { return std::tuple{field("slug", &CustomTemplate::slug)}; }
};

// The JSON key is a C++ keyword, so the member needs another spelling; field() ties the two
// together, and errors name the key `template`.
struct TemplateArgs {
  CustomTemplate templ;
  static constexpr std::string_view kRecordName = "TemplateArgs";
  static constexpr auto json_fields() { return std::tuple{field("template", &TemplateArgs::templ)}; }
};

struct UrlArgs {
  std::string url;
  static constexpr std::string_view kRecordName = "UrlArgs";
  static constexpr auto json_fields() { return std::tuple{field("url", &UrlArgs::url)}; }
};

// The field order here is the key order of the JSON answer, which tests compare as exact text.
// Moving a field breaks those comparisons.
struct KindsReply {
  std::optional<std::string> name;
  std::optional<double> size;
  bool really = false;
  static constexpr std::string_view kRecordName = "KindsReply";
  static constexpr auto json_fields() {
    return std::tuple{field("name", &KindsReply::name), field("size", &KindsReply::size),
                      field("really", &KindsReply::really)};
  }
};

// The order matters: the description test picks entries by index (0 copy, 1 kinds, 2 record, 4
// fails). Add new commands at the end.
CommandList test_commands() {
  return {
      sync_command<CopyArgs>("test_copy",
                             [](const CopyArgs& a) {
                               // Counted in the body itself, so an unchanged counter after a call
                               // means the arguments were rejected before this point.
                               ++g_body_runs;
                               return a.from + "->" + a.to;
                             }),
      sync_command<KindsArgs>("test_kinds",
                              [](const KindsArgs& a) {
                                ++g_body_runs;
                                return KindsReply{a.name, a.size, a.really};
                              }),
      sync_command<TemplateArgs>("test_record",
                                 [](const TemplateArgs& a) {
                                   ++g_body_runs;  // the work after the arguments
                                   return a.templ;
                                 }),
      async_command<UrlArgs>("test_async_text", [](const UrlArgs& a) { return a.url; }),
      sync_command(
          "test_fails",
          [](const NoArgs&) -> base::Result<void> { return base::fail("Source file not found at: /nowhere"); }),
      async_command("test_throws",
                    [](const NoArgs&) -> base::Result<void> { throw std::runtime_error("disk on fire"); }),
      sync_command("test_nothing", [](const NoArgs&) { return base::ok(); }),
  };
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each one. Tests that need a clean
  // flag or counter therefore reset it or take a snapshot themselves.
  static void SetUpTestSuite() {
    app::register_all_commands();
    register_commands(test_commands());
  }
};

TEST_F(DispatcherTest, TheTableHasEachCommandOnceWithABodyOrAFlag) {
  const auto& table = app::command_table();
  std::set<std::string_view> names;
  for (const auto& spec : table) {
    // insert reports false in second when the name is already in the set, so a duplicate fails
    // here and is printed.
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    // Comparing two booleans for inequality is an exclusive or: a spec needs a body or a flag, and
    // having both or neither fails.
    EXPECT_NE(static_cast<bool>(spec.body), spec.flag != nullptr) << spec.name;
    if (spec.flag != nullptr) {
      EXPECT_EQ(spec.mode, CommandMode::Sync) << spec.name;
      EXPECT_TRUE(spec.args.empty()) << spec.name;
    }
  }
  // Every registered command of the table answers through the dispatcher (none is left out).
  const CommandList registered = registered_commands();
  // Checked in one direction only, since the registry also holds the test commands and so is
  // larger than the table.
  for (const auto& spec : table) {
    EXPECT_TRUE(std::any_of(registered.begin(), registered.end(), [&](const CommandSpec& r) {
      return r.name == spec.name && r.mode == spec.mode;
    })) << spec.name;
  }
}

TEST_F(DispatcherTest, ACommandDescribesItsArgumentsAndReplyForTheInterface) {
  const CommandList list = test_commands();
  // Entry 1 is test_kinds. Its optional string is described as "string | null" and may be left
  // out, while its plain bool is "boolean" and may not.
  const auto& kinds = list[1];
  ASSERT_EQ(kinds.args.size(), 3u);
  EXPECT_EQ(kinds.args[0].key, "name");
  EXPECT_EQ(kinds.args[0].type, "string | null");
  EXPECT_TRUE(kinds.args[0].omittable);
  EXPECT_EQ(kinds.args[2].key, "really");
  EXPECT_EQ(kinds.args[2].type, "boolean");
  EXPECT_FALSE(kinds.args[2].omittable);
  EXPECT_EQ(kinds.result, "KindsReply");
  EXPECT_EQ(list[0].result, "string");
  EXPECT_EQ(list[2].args[0].type, "CustomTemplate");
  // Entry 4 is test_fails, whose Result<void> carries no value and is described as null.
  EXPECT_EQ(list[4].result, "null");
}

// Names have to match exactly: a changed case, a space on either side, a missing last letter or a
// trailing newline each make a different name. The error repeats the name as given, newline
// included.
TEST_F(DispatcherTest, UnknownNamesAreNotFoundAndAnsweredOnce) {
  for (const std::string name :
       {"Get_memory_status", "get_memory_status ", " get_memory_status", "get_memory_statu", "get_memory_status\n",
        "no_such_command", "", "get_snapchat_status"}) {  // shaped like a real command name; never built
    const Outcome outcome = call(name);
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.answer.ok);
    EXPECT_EQ(outcome.answer.text, "Command " + name + " not found");
    EXPECT_EQ(outcome.answers->load(), 1);
  }
}

TEST_F(DispatcherTest, ArgumentErrorsCarryExactTextsAndStopTheBody) {
  struct Case {
    const char* command;
    JsonValue args;
    bool raw_payload;
    std::string expected;
  };
  // Each expected text follows from the first field that cannot be read. For test_kinds with no
  // arguments, `name` and `size` may be absent, so the error names `really`. With a bytes payload
  // even well-formed arguments fail at `from`, the first key the command needs.
  const std::vector<Case> cases = {
      {"test_copy", args({}), false,
       "invalid args `from` for command `test_copy`: command test_copy missing required key from"},
      // Only the first unreadable argument is reported.
      {"test_copy", args({{"to", 5}}), false,
       "invalid args `from` for command `test_copy`: command test_copy missing required key from"},
      {"test_copy", args({{"from", "a"}, {"to", 5}}), false,
       "invalid args `to` for command `test_copy`: invalid type: integer `5`, expected a string"},
      {"test_copy", args({{"from", nullptr}, {"to", "b"}}), false,
       "invalid args `from` for command `test_copy`: invalid type: null, expected a string"},
      {"test_copy", args({{"from", -2}, {"to", "b"}}), false,
       "invalid args `from` for command `test_copy`: invalid type: integer `-2`, expected a string"},
      {"test_copy", args({{"from", 2.5}, {"to", "b"}}), false,
       "invalid args `from` for command `test_copy`: invalid type: floating point `2.5`, expected a string"},
      {"test_copy", args({{"from", JsonValue::array()}, {"to", "b"}}), false,
       "invalid args `from` for command `test_copy`: invalid type: sequence, expected a string"},
      {"test_copy", args({{"from", "a"}, {"to", "b"}}), true,
       "invalid args `from` for command `test_copy`: command test_copy expected a value for key from but the IPC "
       "call used a bytes payload"},
      {"test_kinds", args({{"name", true}, {"really", true}}), false,
       "invalid args `name` for command `test_kinds`: invalid type: boolean `true`, expected a string"},
      {"test_kinds", args({{"size", "8"}, {"really", true}}), false,
       "invalid args `size` for command `test_kinds`: invalid type: string \"8\", expected f64"},
      {"test_kinds", args({{"size", JsonValue::object()}, {"really", true}}), false,
       "invalid args `size` for command `test_kinds`: invalid type: map, expected f64"},
      {"test_kinds", args({}), false,
       "invalid args `really` for command `test_kinds`: command test_kinds missing required key really"},
      {"test_kinds", args({{"really", nullptr}}), false,
       "invalid args `really` for command `test_kinds`: invalid type: null, expected a boolean"},
      {"test_kinds", args({{"really", "yes"}}), false,
       "invalid args `really` for command `test_kinds`: invalid type: string \"yes\", expected a boolean"},
      {"test_record", args({}), false,
       "invalid args `template` for command `test_record`: command test_record missing required key template"},
      {"test_record", args({{"template", nullptr}}), false,
       "invalid args `template` for command `test_record`: invalid type: null, expected struct CustomTemplate"},
      {"get_memory_status", args({{"requiredHeadroomGb", "8"}}), false,
       "invalid args `requiredHeadroomGb` for command `get_memory_status`: invalid type: string \"8\", expected "
       "f64"},
  };
  for (const auto& c : cases) {
    // A snapshot instead of a reset to zero, as earlier tests have already raised the counter. The
    // comparison comes after the answer has arrived, so a body that ran before answering would
    // show.
    const int runs_before = g_body_runs.load();
    const Outcome outcome = call(c.command, c.args, c.raw_payload);
    // The command exists, so the call counts as handled even though its arguments are wrong.
    EXPECT_TRUE(outcome.handled) << c.expected;
    EXPECT_FALSE(outcome.answer.ok) << c.expected;
    EXPECT_EQ(outcome.answer.text, c.expected);
    EXPECT_EQ(g_body_runs.load(), runs_before) << "the body ran for: " << c.expected;
  }
}

TEST_F(DispatcherTest, OptionalKindsTakeAbsentAndNullAsNoValue) {
  struct Case {
    JsonValue args;
    std::string expected;
  };
  // Numbers go through a double: an integer 8 comes back as 8.0, and 0.5 stays 0.5. An empty
  // string is a value and not null, and a key the record does not list is ignored.
  const std::vector<Case> cases = {
      {args({{"really", false}}), R"({"name":null,"size":null,"really":false})"},
      {args({{"name", nullptr}, {"size", nullptr}, {"really", true}}), R"({"name":null,"size":null,"really":true})"},
      {args({{"name", "x"}, {"size", 8}, {"really", true}}), R"({"name":"x","size":8.0,"really":true})"},
      {args({{"name", ""}, {"size", 0.5}, {"really", true}, {"extra", "ignored"}}),
       R"({"name":"","size":0.5,"really":true})"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = call("test_kinds", c.args);
    EXPECT_TRUE(outcome.answer.ok) << outcome.answer.text;
    EXPECT_EQ(outcome.answer.text, c.expected);
  }
}

TEST_F(DispatcherTest, BodyResultsAndFailuresAreAnsweredUnchanged) {
  Outcome outcome = call("test_copy", args({{"from", "a b"}, {"to", "\"c\""}}));
  EXPECT_TRUE(outcome.answer.ok);
  // The body returns a b->"c", and the answer is that string as JSON, so it gains outer quotes and
  // its inner quotes are escaped.
  EXPECT_EQ(outcome.answer.text, R"("a b->\"c\"")");

  outcome = call("test_nothing", args({}), /*raw_payload=*/true);  // no keys read: a bytes payload is fine
  EXPECT_TRUE(outcome.answer.ok);
  EXPECT_EQ(outcome.answer.text, "null");

  outcome = call("test_fails");
  EXPECT_TRUE(outcome.handled);
  EXPECT_FALSE(outcome.answer.ok);
  EXPECT_EQ(outcome.answer.text, "Source file not found at: /nowhere");

  // The exception does not escape the dispatcher: its what() text becomes a failed answer, in the
  // same form as a returned failure, and is given once.
  outcome = call("test_throws");
  EXPECT_TRUE(outcome.handled);
  EXPECT_FALSE(outcome.answer.ok);
  EXPECT_EQ(outcome.answer.text, "disk on fire");
  EXPECT_EQ(outcome.answers->load(), 1);
}

TEST_F(DispatcherTest, FlagCommandsSetTheirFlagAndAnswerNull) {
  struct Case {
    const char* command;
    // A reference, because the command has to set this very flag, which code outside the call
    // reads; an atomic cannot be copied anyway.
    std::atomic<bool>& flag;
  };
  const Case cases[] = {{"cancel_cuda_download", cuda_download_cancel()},
                        {"cancel_tiktok_oauth", tiktok_oauth_cancel()},
                        {"cancel_youtube_oauth", youtube_oauth_cancel()},
                        {"cancel_instagram_oauth", instagram_oauth_cancel()}};
  for (const auto& c : cases) {
    // Cleared first so that a true value below can only come from the command, not from an earlier
    // use of the flag. The second round starts with the flag already set.
    c.flag.store(false);
    // Twice: with nothing running the flag stays set; a second cancel is no error.
    for (int i = 0; i < 2; ++i) {
      const Outcome outcome = call(c.command);
      EXPECT_TRUE(outcome.handled) << c.command;
      EXPECT_TRUE(outcome.answer.ok) << c.command;
      EXPECT_EQ(outcome.answer.text, "null");
      EXPECT_TRUE(c.flag.load()) << c.command;
    }
  }
}

TEST_F(DispatcherTest, AsyncMissingArgumentIsAnsweredByItsTask) {
  Pending pending = start("test_async_text");
  // The name is found at once, so the call is handled; the missing `url` shows up only in the
  // answer.
  EXPECT_TRUE(pending.handled);
  Outcome outcome = finish(std::move(pending));
  EXPECT_FALSE(outcome.answer.ok);
  EXPECT_EQ(outcome.answer.text,
            "invalid args `url` for command `test_async_text`: command test_async_text missing required key url");
  outcome = call("test_async_text", args({{"url", "https://example.test/v"}}));
  EXPECT_EQ(outcome.answer.text, R"("https://example.test/v")");
}

// Hands `command` to the dispatcher and waits for its answer; nullopt when none came in time.
std::optional<CommandAnswer> answer_of(CommandCall command) {
  // For calls built by hand, with read_args or string_answers set. Any responder already in the
  // command is replaced. No count is kept here: a second answer would make set_value throw.
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  command.respond = [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); };
  invoke_handler(std::move(command));
  // Taking the future after the call is fine even if the answer is already in, as the promise
  // keeps the value until it is fetched.
  auto answer = promise->get_future();
  if (answer.wait_for(kAnswerTimeout) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

TEST_F(DispatcherTest, DeferredArgumentsAreReadOnTheThreadThatRunsTheBody) {
  struct Case {
    const char* command;
    bool readable;  // read_args gives {"from": "a", "to": "b"}, or fails with "malformed call"
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {"test_copy", true, true, R"("a->b")"},
      {"test_copy", false, false, "malformed call"},
      {"test_async_text", false, false, "malformed call"},
      {"test_no_such_command", true, false, "Command test_no_such_command not found"},
  };
  for (const auto& c : cases) {
    const int runs_before = g_body_runs.load();
    // Stays empty if read_args is never called, which is how the unknown command is checked. The
    // thread id is written before the answer is given, so it can be read here once the answer has
    // arrived.
    auto reader = std::make_shared<std::optional<std::thread::id>>();
    CommandCall command;
    command.name = c.command;
    command.caller = CallerKind::AppTopLevelPage;
    command.read_args = [reader, readable = c.readable]() -> base::Result<JsonValue> {
      *reader = std::this_thread::get_id();
      if (!readable) return base::fail("malformed call");
      return args({{"from", "a"}, {"to", "b"}});
    };
    const std::optional<CommandAnswer> answered = answer_of(std::move(command));
    ASSERT_TRUE(answered.has_value()) << c.command;
    const CommandAnswer& got = *answered;
    EXPECT_EQ(got.ok, c.ok) << c.command;
    EXPECT_EQ(got.text, c.text) << c.command;
    // An unknown name is refused without calling read_args, so its arguments are not parsed at
    // all.
    if (std::string_view(c.command) == "test_no_such_command") {
      EXPECT_FALSE(reader->has_value());  // refused before anything was read
    } else {
      ASSERT_TRUE(reader->has_value()) << c.command;
      // Holds for the sync command as well: reading the arguments must not take place on the
      // thread that made the call.
      EXPECT_NE(**reader, std::this_thread::get_id()) << c.command;
    }
    // Only failed calls are compared, because the readable test_copy call does run its body and
    // raises the counter by one.
    if (!c.ok) {
      EXPECT_EQ(g_body_runs.load(), runs_before) << c.command;
    }
  }
}

TEST_F(DispatcherTest, CallsFromOtherFramesOrOriginsAreRefusedWithoutRunning) {
  const int runs_before = g_body_runs.load();
  cuda_download_cancel().store(false);
  // A command with a body, one with a flag and a name that does not exist get the same refusal.
  // The caller is thus checked before the name is looked up, and the answer does not reveal which
  // names exist.
  for (const char* name : {"test_copy", "cancel_cuda_download", "no_such_command"}) {
    const Outcome outcome = call(name, args({{"from", "a"}, {"to", "b"}}), false, CallerKind::OtherFrameOrOrigin);
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.answer.ok);
    EXPECT_EQ(outcome.answer.text, std::string("Command ") + name + " not allowed by ACL");
  }
  EXPECT_EQ(g_body_runs.load(), runs_before);
  EXPECT_FALSE(cuda_download_cancel().load());
  // A call whose caller was never established is refused too.
  CommandCall unmarked;
  unmarked.name = "test_copy";
  std::string text;
  // Captures a local by reference, which relies on the refusal being answered before
  // invoke_handler returns.
  unmarked.respond = [&text](const CommandAnswer& answer) { text = answer.text; };
  EXPECT_FALSE(invoke_handler(std::move(unmarked)));
  EXPECT_EQ(text, "Command test_copy not allowed by ACL");
}

TEST_F(DispatcherTest, SyncCommandsRunOneAtATimeOnOneCommandThread) {
  // Static because the registered command outlives this test and its body has no captures to carry
  // the state.
  static std::atomic<int> running{0};
  static std::atomic<int> most{0};
  static std::mutex ids_mutex;
  static std::set<std::thread::id> ids;  // guarded by ids_mutex
  register_command(sync_command("test_serial", [](const NoArgs&) {
    const int now = ++running;
    int seen = most.load();
    // Raises the maximum without losing a concurrent update: a failed exchange reloads seen, and
    // the loop ends once seen is at least now. With most at 1 and now at 2 it stores 2, and the
    // check for 1 below would fail.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
    {
      std::lock_guard lock(ids_mutex);
      ids.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(5ms);  // widens the window in which an overlap would show
    --running;
    return base::ok();
  }));
  std::vector<Pending> pending;
  // The eight calls are started before any is waited for; waiting after each one would keep them
  // from overlapping even if the dispatcher allowed it.
  for (int i = 0; i < 8; ++i) pending.push_back(start("test_serial"));
  for (auto& p : pending) EXPECT_TRUE(finish(std::move(p)).answer.ok);
  EXPECT_EQ(most.load(), 1);
  std::lock_guard lock(ids_mutex);
  EXPECT_EQ(ids.size(), 1u);
  // The single thread seen is not the calling one, so a sync command does not run inside
  // invoke_handler.
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST_F(DispatcherTest, AsyncCommandsOverlap) {
  // Each body waits until both have arrived; run one after the other, the first would time out.
  static std::mutex mutex;
  static std::condition_variable arrived_cv;
  static int arrived = 0;  // guarded by mutex
  register_command(async_command("test_rendezvous", [](const NoArgs&) {
    std::unique_lock lock(mutex);
    ++arrived;
    arrived_cv.notify_all();
    // The wait releases the mutex, so the second body can enter and raise arrived to 2. It then
    // finds the condition already true, and its notify wakes the first. The result is the
    // condition's final value, so a body left alone answers false after 30s.
    const bool both = arrived_cv.wait_for(lock, 30s, [] { return arrived >= 2; });
    return both;
  }));
  // Both have to be started before either is finished. Using call here would wait for the first
  // answer before the second body exists.
  Pending first = start("test_rendezvous");
  Pending second = start("test_rendezvous");
  EXPECT_EQ(finish(std::move(first)).answer.text, "true");
  EXPECT_EQ(finish(std::move(second)).answer.text, "true");
}

TEST_F(DispatcherTest, RegistrationMustKeepTheRegisteredMode) {
  const auto nothing = [](const NoArgs&) { return base::ok(); };
  // Registering a name again with the other mode is refused: get_memory_status is offered here as
  // async, and open_project below as sync.
  EXPECT_THROW(register_command(async_command("get_memory_status", nothing)), std::logic_error);
  // Compared with a second call after the refused registration, to show that the existing command
  // is still in place. The text itself does not matter, only that it stays the same.
  const std::string before = call("open_project").answer.text;  // whatever the built command answers
  EXPECT_THROW(register_command(sync_command("open_project", nothing)), std::logic_error);
  EXPECT_EQ(call("open_project").answer.text, before);
  // Only the name is set, so there is nothing to run, and registration has to refuse it.
  CommandSpec bodiless;
  bodiless.name = "test_bodiless";
  EXPECT_THROW(register_command(bodiless), std::logic_error);
}

TEST_F(DispatcherTest, AStringAnswerIsGivenAsItStandsOnlyWhenTheCallAsksForIt) {
  struct Case {
    const char* command;
    JsonValue args;
    // string_answers is what the call asks for and is_string is what it gets. The two differ when
    // the result is not a string: a record, a null or a failure comes with is_string false even
    // when plain strings were asked for.
    bool string_answers;
    bool ok;
    bool is_string;
    std::string text;
  };
  // Built in pieces because a zero byte would end a plain literal early; the explicit length 4
  // covers the letter, quote, backslash and newline before it.
  const std::string quoted = std::string("a\"\\\n", 4) + std::string(1, '\0') + "</script>\xe2\x80\xa8";
  // As a plain string the text comes back byte for byte. As JSON the quote, backslash, newline and
  // zero byte are escaped, while the closing tag and the three bytes after it stay as they are.
  // That expected text is split because a raw literal does not interpret hex escapes.
  const Case cases[] = {
      {"test_copy", args({{"from", quoted}, {"to", "b"}}), true, true, true, quoted + "->b"},
      {"test_copy", args({{"from", quoted}, {"to", "b"}}), false, true, false,
       R"("a\"\\\n\u0000</script>)"
       "\xe2\x80\xa8"
       R"(->b")"},
      {"test_async_text", args({{"url", "https://x.test/"}}), true, true, true, "https://x.test/"},
      {"test_kinds", args({{"name", "n"}, {"size", 2}, {"really", true}}), true, true, false,
       R"({"name":"n","size":2.0,"really":true})"},
      {"test_nothing", args({}), true, true, false, "null"},
      {"test_fails", args({}), true, false, false, "Source file not found at: /nowhere"},
  };
  for (const auto& c : cases) {
    CommandCall command;
    command.name = c.command;
    command.args = c.args;
    command.caller = CallerKind::AppTopLevelPage;
    command.string_answers = c.string_answers;
    const std::optional<CommandAnswer> answered = answer_of(std::move(command));
    ASSERT_TRUE(answered.has_value()) << c.command;
    const CommandAnswer& got = *answered;
    EXPECT_EQ(got.ok, c.ok) << c.command;
    EXPECT_EQ(got.is_string, c.is_string) << c.command;
    EXPECT_EQ(got.text, c.text) << c.command;
  }
}

}  // namespace
}  // namespace core
