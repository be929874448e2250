// Small pieces shared by the connected-account requests: a form POST, and the three ways a request ends badly
// (no reply, an error status whose body is quoted, a 2xx body that does not read as the expected record).
// Texts never carry a URL, a header or a token: only the client's own description or the quoted body.
// Any thread; plain functions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "accounts/http_client.h"
#include "accounts/oauth_helpers.h"
#include "base/result.h"
#include "model/record.h"

namespace accounts {

// GET `url` with no header of its own.
HttpRequest get_request(std::string url, std::chrono::milliseconds timeout);
// POST `url` with the form `pairs` (Content-Type application/x-www-form-urlencoded).
HttpRequest form_post(std::string url, const QueryPairs& pairs, std::chrono::milliseconds timeout);

// The text of a request that got no reply: "http client build: {}" when the client could not be built, else
// `label` followed by the client's description.
std::string no_reply_text(const HttpOutcome& outcome, std::string_view label);

// The reply body as text (invalid UTF-8 replaced); a body that could not be read in full counts as empty.
std::string reply_text(const HttpReply& reply);

// A JSON reader's description with every quoted string value replaced by "…": a reply or stored record that
// does not read may hold a token in exactly such a value (a bare string, a mistyped field).
std::string redact_string_values(std::string_view description);

// A 2xx reply's body read as `Record`; a body cut short or not readable fails with `label` and the reason
// (string values redacted).
template <class Record>
base::Result<Record> parse_reply(const HttpReply& reply, std::string_view label) {
  if (reply.body_error) return base::fail(std::string(label) + *reply.body_error);
  auto record = model::read_json<Record>(body_text(reply));
  if (!record) return base::fail(std::string(label) + redact_string_values(record.error()));
  return std::move(record).value();
}

}  // namespace accounts
