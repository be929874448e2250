// The events the native side sends against their one declaration (src/core/native_events.json), for the senders
// that build a payload of their own outside a worker run: the menu, and the local AI server's status from its
// health answer and from its "model_ready" line (both senders send the one declared shape). The import, GPU
// support download, local AI server and export tests hold their events to the declaration the same way
// (support/declared_events.h); tests/scripts/test_native_events.py holds the interface's form to it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ai/llm_server_control.h"
#include "core/menu.h"
#include "core/native_events.h"
#include "model/json_reader.h"
#include "platform/env_store.h"
#include "support/declared_events.h"
#include "support/loopback_http.h"

namespace app {
namespace {

using testing_support::payload_problem;

model::JsonValue json(const std::string& text) { return model::parse_json(text).value(); }

TEST(NativeEventList, TheMenuSendsTheDeclaredPayload) {
  testing_support::DeclaredEventCheck check;
  core::emit_menu_event("file_save_as");
  EXPECT_EQ(check.heard(), 1u);
}

// The health answer and the "model_ready" line as scripts/llm_server.py writes them: the engine error is the
// reason text when the graphics-card engine could not start, else null.
TEST(NativeEventList, BothSendersOfTheServerStatusSendTheDeclaredShape) {
  const char* engine_errors[] = {"null", R"("libcuda.so.1: cannot open shared object file")"};
  for (const std::string engine_error : engine_errors) {
    SCOPED_TRACE(engine_error);
    const std::string health =
        R"({"status": "ready", "model": "/m/q.gguf", "model_key": "qwen", "gpu_layers": 0, "using_gpu": false,
            "device_preference": "cpu", "n_ctx": 8192, "error": null, "error_code": null, "gpu_engine_error": )" +
        engine_error + R"(, "load_stage": "ready", "model_size_bytes": 4096, "generation": null})";
    testing_support::LoopbackHttp server;
    server.server().Get("/health", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(health, "application/json");
    });
    server.listen();
    platform::env_set(ai::kLlmServerPortVariable, std::to_string(server.port()));
    {
      testing_support::DeclaredEventCheck check;
      EXPECT_TRUE(ai::check_llm_server_health("cpu", std::nullopt));
      EXPECT_EQ(check.heard(), 1u);
    }
    platform::env_reload_from_process();

    const auto ready = json(
        R"({"status": "model_ready", "model_key": "qwen", "gpu_layers": 0, "n_ctx": 8192, "path": "/m/q.gguf",
            "using_gpu": false, "device_preference": "cpu", "gpu_name": "", "cuda_flavor": "", "cuda_version": "",
            "vram_after_load_mb": 0, "gpu_engine_error": )" +
        engine_error + "}");
    EXPECT_EQ(payload_problem(core::kLlmServerStatusEvent, ai::model_ready_status_payload(ready)), "");
  }
}

}  // namespace
}  // namespace app
