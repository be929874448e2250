/*
 * Sends the verification, product-update and notices requests and turns each reply into a value or
 * one line of failure text. The three POST functions build a JSON body, `app_notices` sends none,
 * and all go through `send`, which separates "no reply at all" from "a reply with some status".
 * Judging the status and reading the body is left to the individual function, and they differ in
 * which comes first, so the same server failure can give different texts. No state is kept between
 * calls.
 */
#include "accounts/account_service.h"

#include <algorithm>
#include <chrono>

#include "accounts/http_client.h"
#include "accounts/settings.h"
#include "model/json_reader.h"
#include "model/json_writer.h"

namespace accounts {
namespace {

using model::JsonValue;

// Objects built as maps: keys written in ascending byte order.
JsonValue sorted(JsonValue value) {
  // Children are sorted before their parent, so objects nested in objects or arrays are reached
  // too, while array items keep their order. The sort is stable: members with equal keys would
  // stay in their given order.
  if (value.is_object()) {
    auto& members = value.as_object();
    for (auto& member : members) member.second = sorted(std::move(member.second));
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  } else if (value.is_array()) {
    for (auto& item : value.as_array()) item = sorted(std::move(item));
  }
  return value;
}

// The outcome of one request: either `reply` is set and `error` is empty, or the other way round.
struct Sent {
  std::optional<HttpReply> reply;
  std::string error;  // the whole failure text when `reply` is empty
};

// `path` is appended to the base as it stands, so it has to bring its own leading slash. A null
// `body` sends neither a body nor a Content-Type header.
Sent send(std::string method, std::string_view path, const JsonValue* body, std::chrono::seconds timeout) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = account_api_base_url() + std::string(path);
  if (body != nullptr) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = model::to_json_text(sorted(*body));
  }
  request.timeout = timeout;
  HttpOutcome outcome = http_send(request);
  // A reply with a failure status counts as a reply here; callers must still test `success()`.
  if (outcome.reply) return {std::move(outcome.reply), {}};
  if (outcome.failed_stage == HttpStage::Setup) return {std::nullopt, "HTTP client setup failed: " + outcome.error};
  return {std::nullopt, "Couldn't reach our servers: " + outcome.error};
}

// The whole body as JSON, whatever the status.
base::Result<JsonValue> parse_body(const HttpReply& reply) {
  // A reply can carry a status and yet have a body that could not be read, so this is tested
  // before `body` is parsed.
  if (reply.body_error) return base::fail("Server returned malformed response: " + *reply.body_error);
  auto parsed = model::parse_json(reply.body);
  if (!parsed.ok()) return base::fail("Server returned malformed response: " + parsed.error());
  return std::move(parsed).value();
}

std::optional<std::string> string_member(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  // A member of another type counts as absent, so callers fall back to their default text instead
  // of reading a number or null as a string.
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

bool is_six_digits(const std::string& code) {
  // The range test accepts ASCII digits only and does not depend on the locale: "012345" passes,
  // "12345" and "12 456" do not.
  return code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

base::Result<std::string> send_verification_email(const std::string& firebase_id_token) {
  JsonValue body = JsonValue::object();
  body.set("firebaseIdToken", firebase_id_token);
  Sent sent = send("POST", "/auth/send-verification", &body, std::chrono::seconds(10));
  if (!sent.reply) return base::fail(sent.error);
  auto parsed = parse_body(*sent.reply);
  // The body is parsed before the status is looked at, so an error status with a non-JSON body is
  // reported as a malformed response, not as "Failed to send code".
  if (!parsed.ok()) return std::move(parsed).take_error();
  if (!sent.reply->success()) return base::fail(string_member(*parsed, "error").value_or("Failed to send code"));
  return string_member(*parsed, "sentTo").value_or("");
}

base::Result<void> verify_email_otp(const std::string& firebase_id_token, const std::string& code) {
  // A mistyped code is turned down here without a request being made.
  if (!is_six_digits(code)) return base::fail("Code must be 6 digits");
  JsonValue body = JsonValue::object();
  body.set("code", code);
  body.set("firebaseIdToken", firebase_id_token);
  Sent sent = send("POST", "/auth/verify-email", &body, std::chrono::seconds(10));
  if (!sent.reply) return base::fail(sent.error);
  // Success is decided by the status alone; the body of a successful reply is not read.
  if (sent.reply->success()) return base::ok();
  // Unlike the other POST calls, an unreadable or non-JSON body is no failure of its own here: the
  // text then falls back to the HTTP status.
  const std::string text = sent.reply->body_error ? std::string() : sent.reply->body;
  if (auto parsed = model::parse_json(text); parsed.ok()) {
    if (auto error = string_member(*parsed, "error")) return base::fail(*error);
  }
  return base::fail("Verification failed (HTTP " + status_with_reason(sent.reply->status) + ")");
}

base::Result<ProductUpdatesState> product_updates(const std::string& firebase_id_token, std::optional<bool> enabled) {
  JsonValue body = JsonValue::object();
  // The key is left out when no choice is given, which makes the request a plain read; an explicit
  // false is still sent.
  if (enabled) body.set("enabled", *enabled);
  body.set("firebaseIdToken", firebase_id_token);
  Sent sent = send("POST", "/newsletter/product-updates", &body, std::chrono::seconds(20));
  if (!sent.reply) return base::fail(sent.error);
  auto parsed = parse_body(*sent.reply);
  if (!parsed.ok()) return std::move(parsed).take_error();
  if (!sent.reply->success()) {
    return base::fail(string_member(*parsed, "error").value_or("Couldn't check email updates"));
  }
  // `enabled` is the answer the caller asked for, so a missing or non-boolean value is a failure,
  // whereas `canSend` and `email` below have defaults.
  const JsonValue* on = parsed->find("enabled");
  if (on == nullptr || !on->is_bool()) return base::fail("Server didn't say whether updates are on");
  ProductUpdatesState state;
  state.enabled = on->as_bool();
  const JsonValue* can_send = parsed->find("canSend");
  state.can_send = can_send != nullptr && can_send->is_bool() ? can_send->as_bool() : true;
  state.email = string_member(*parsed, "email").value_or("");
  return state;
}

base::Result<JsonValue> app_notices() {
  Sent sent = send("GET", "/app/notices", nullptr, std::chrono::seconds(10));
  if (!sent.reply) return base::fail(sent.error);
  // The status is tested before the body, so a failed request reports its number even when its
  // body is unreadable or too large.
  if (!sent.reply->success()) return base::fail("Notices request failed (" + std::to_string(sent.reply->status) + ")");
  if (sent.reply->body_error) return base::fail("Couldn't read the notices reply: " + *sent.reply->body_error);
  // Exactly 16384 bytes still pass; the limit is applied before parsing.
  if (sent.reply->body.size() > kNoticesLimitBytes) return base::fail("Notices reply was too large");
  auto parsed = model::parse_json(sent.reply->body);
  if (!parsed.ok()) return base::fail("Server returned malformed response: " + parsed.error());
  return sorted(std::move(parsed).value());
}

}  // namespace accounts
