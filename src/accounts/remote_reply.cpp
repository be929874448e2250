/*
 * Builds the plain GET and form POST requests and turns failed or unreadable replies into error
 * text, so that callers word the same failure alike.
 */
#include "accounts/remote_reply.h"

#include <fmt/format.h>

#include "core/worker_errors.h"

namespace accounts {

HttpRequest get_request(std::string url, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

HttpRequest form_post(std::string url, const QueryPairs& pairs, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = encode_query_pairs(pairs);
  request.timeout = timeout;
  return request;
}

std::string no_reply_text(const HttpOutcome& outcome, std::string_view label) {
  if (outcome.failed_stage == HttpStage::Setup) {
    return fmt::format(fmt::runtime(core::texts::kHttpClientBuild), outcome.error);
  }
  return std::string(label) + outcome.error;
}

std::string redact_string_values(std::string_view description) {
  static constexpr std::string_view kOpening = "string \"";
  std::string out;
  std::size_t at = 0;
  // Copies up to and including each opening quote, then writes an ellipsis for the value: string
  // "abc", expected becomes string "…", expected.
  while (at < description.size()) {
    const std::size_t found = description.find(kOpening, at);
    if (found == std::string_view::npos) break;
    out.append(description.substr(at, found - at + kOpening.size()));
    // A backslash steps over two characters, so an escaped quote does not end the value early. An
    // unclosed value runs to the end of the text; end may then pass its size, which the tests on
    // at allow for.
    std::size_t end = found + kOpening.size();
    while (end < description.size() && description[end] != '"') end += description[end] == '\\' ? 2 : 1;
    out += "\u2026\"";
    at = end + 1;
  }
  if (at < description.size()) out.append(description.substr(at));
  return out;
}

std::string reply_text(const HttpReply& reply) { return reply.body_error ? std::string() : body_text(reply); }

}  // namespace accounts
