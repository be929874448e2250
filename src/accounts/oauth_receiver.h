// The receiving end of every OAuth flow: the waits that take the browser's redirect on a loopback listener,
// check the returned state, answer the browser with a small page and hand back the authorization code; the
// decoding of the redirect's query; and the answer pages.
//
// How a wait treats a request: only the query of the request line matters. `state` is checked before anything
// else (also before a provider `error`): a request without the expected state is answered with the flow's
// state page and ends the wait with the flow's state-mismatch text, so a page that merely knows the port can
// end the flow but never steer it. A connection that carries no request (a browser's idle preconnect, an empty
// or broken one, a line without a target) is closed and the wait goes on. With the expected state, a provider
// `error` ends the wait with the flow's error text, a missing or empty `code` with the missing-code text, and a
// `code` is the result.
//
// Threads: a wait blocks its thread for up to its limit (90 s sign-in, 300 s platforms) and owns the listener,
// which it closes when it returns. The cancel flags are core's (core/cancel_flags.h); a platform wait that
// finds its flag set clears it and answers "Cancelled.".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/oauth_helpers.h"
#include "base/result.h"
#include "platform/request_listener.h"

namespace accounts {

enum class OAuthFlow { SignIn, Tiktok, Youtube, Instagram };

// Waits for the redirect of `flow`. `limit` defaults to the flow's own (tests shorten it).
base::Result<std::string> wait_for_callback(OAuthFlow flow, platform::RequestListener listener,
                                            const std::string& expected_state,
                                            std::optional<std::chrono::milliseconds> limit = std::nullopt);

inline base::Result<std::string> wait_for_sign_in_callback(platform::RequestListener listener,
                                                           const std::string& state) {
  return wait_for_callback(OAuthFlow::SignIn, std::move(listener), state);
}
inline base::Result<std::string> wait_for_tiktok_callback(platform::RequestListener listener,
                                                          const std::string& state) {
  return wait_for_callback(OAuthFlow::Tiktok, std::move(listener), state);
}
inline base::Result<std::string> wait_for_youtube_callback(platform::RequestListener listener,
                                                           const std::string& state) {
  return wait_for_callback(OAuthFlow::Youtube, std::move(listener), state);
}
inline base::Result<std::string> wait_for_instagram_callback(platform::RequestListener listener,
                                                             const std::string& state) {
  return wait_for_callback(OAuthFlow::Instagram, std::move(listener), state);
}

// The loopback listener of a platform connect (TikTok, YouTube, Instagram): 127.0.0.1, a port the system
// chooses. Failures read "bind localhost: {}" and "local addr: {}" with the system's description.
base::Result<platform::RequestListener> bind_connect_listener();

// "+" is a space, "%XX" (either case) its byte, any other "%" is kept; bytes that are not UTF-8 give "".
std::string percent_decode(std::string_view text);
// Splits at every "&" (empty pieces kept), each piece at its first "=", both sides decoded.
QueryPairs parse_query_string(std::string_view query);
// The value of the first pair whose key is exactly `key`.
std::optional<std::string> find_query_param(const QueryPairs& pairs, std::string_view key);
// The second white-space-separated word of the request's first line.
std::optional<std::string> request_target(std::string_view request);

// The complete HTTP answers written to the browser.
std::string done_page(OAuthFlow flow);
// The flow's error page around `message` (and for Instagram `title`), both escaped for HTML.
std::string render_error_page(OAuthFlow flow, std::string_view message, std::string_view title = {});
std::string_view not_found_response();

}  // namespace accounts
