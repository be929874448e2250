#include "accounts/remote_reply.h"

#include <fmt/format.h>

#include "core/worker_errors.h"

namespace accounts {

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

std::string reply_text(const HttpReply& reply) { return reply.body_error ? std::string() : body_text(reply); }

}  // namespace accounts
