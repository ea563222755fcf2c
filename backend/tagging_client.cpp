// The tagging client: the probe of the chosen route and the tagging request.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "backend_settings.h"
#include "http_transfer.h"
#include "pyzw_backend.h"

namespace pyzw_backend {
namespace {

std::mutex g_proxy_lock;
std::string g_custom_openai_proxy;

constexpr const char* kDefaultModel = "gpt-6-luna";
constexpr const char* kNoAnswer = "Failed to get a response from the AI model";
constexpr const char* kBrokenHeader = "The OpenAI key or the client token holds a line break\n";

std::string getenv_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string custom_proxy() {
  std::lock_guard<std::mutex> lock(g_proxy_lock);
  return g_custom_openai_proxy;
}

std::string api_base_url() {
  std::string base = getenv_or_empty("BRIM_API_BASE_URL");
  if (base.empty()) base = kDefaultApiBaseUrl;
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string proxy_chat_completions_url() { return api_base_url() + "/openai-tagging/v1/chat/completions"; }

std::string auth_header(const std::string& key) {
  if (!key.empty()) return "Authorization: Bearer " + key;
  std::string token = getenv_or_empty("BRIM_CLIENT_TOKEN");
  return "X-Brim-Client-Token: " + (token.empty() ? std::string(kDefaultClientToken) : token);
}

// Diagnostic lines go to the C runtime's standard output, as the editor's
// log picks them up there.
void print_diagnostic(const std::string& text) {
  if (!Backend_diagnostics_enabled()) return;
  std::fputs(("[DIAGNOSTICS]: " + text + "\n").c_str(), stdout);
}

std::string system_prompt(int count) {
  return "Consider this grid of " + std::to_string(count) +
         " images, with each cell being clearly split with a white border.Each image has the object name in "
         "white, and the asset number in red text, use this data as a hint.Fill the data in the schema. NEVER "
         "skip any data, NEVER describe any color.If the name is absolutely irrelevant to the image, you must "
         "ignore it and just tag what you see.ALWAYS ensure to have exactly one element in the list for each "
         "input image in the grid.";
}

nlohmann::json response_schema() {
  using nlohmann::json;
  auto text = [](const char* description) { return json{{"description", description}, {"type", "string"}}; };
  json item = {
      {"additionalProperties", false},
      {"properties",
       {{"I", {{"description", "the red number shown in the image"}, {"type", "integer"}}},
        {"O", text("State of the object, for example, clean, dirty, damaged, dry, wet, and so on...")},
        {"S", text("Style of the object realistic, stylized, modern, classic, and so on...")},
        {"T",
         {{"description",
           "5 keywords.1: what object is it? Never output sphere or similar, describe it's texture instead.2: one "
           "word of a similar object.3: what is it made of.4: what is it used for.5: specific where can be "
           "placed"},
          {"items", {{"type", "string"}}},
          {"type", "array"}}}}},
      {"required", json::array({"T", "O", "S", "I"})},
      {"type", "object"}};
  return {{"additionalProperties", false},
          {"properties", {{"I", {{"items", item}, {"type", "array"}}}}},
          {"required", json::array({"I"})},
          {"type", "object"}};
}

}  // namespace

Result Result_success(std::string outcome) { return Result{true, {}, std::move(outcome)}; }
Result Result_failure(std::string message) { return Result{false, std::move(message), {}}; }

std::string Tagging_get_openai_proxy() { return custom_proxy(); }

void Tagging_set_openai_proxy(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_proxy_lock);
  g_custom_openai_proxy = url;
}

// Base64 text goes into JSON as it stands; anything else takes the
// serializer's escaping.
static bool needs_no_escaping(const std::string& text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  return true;
}

std::string Tagging_request_body(const std::string& image, int count, const std::string& model) {
  using nlohmann::json;
  // The image is megabytes of base64: it is spliced into the serialized
  // body rather than copied into the document and escaped byte by byte.
  const bool splice = needs_no_escaping(image);
  const std::string url_prefix = "data:image/jpeg;base64,";
  // nlohmann's objects keep their members in a std::map: byte order.
  json body = {
      {"max_completion_tokens", 3000},
      {"messages",
       json::array(
           {{{"content", system_prompt(count)}, {"role", "system"}},
            {{"content", json::array({{{"image_url", {{"detail", "high"}, {"url", splice ? url_prefix : url_prefix + image}}},
                                       {"type", "image_url"}}})},
             {"role", "user"}}})},
      {"model", model},
      {"response_format",
       {{"json_schema", {{"name", "tag_response"}, {"schema", response_schema()}, {"strict", true}}},
        {"type", "json_schema"}}},
      {"seed", 0}};
  std::string text = body.dump();
  if (splice) {
    // Inside a JSON string every quote is escaped, so this member text can
    // only be the structure itself.
    const std::string member = "\"url\":\"" + url_prefix;
    text.insert(text.find(member) + member.size(), image);
  }
  return text;
}

Result Tagging_check_openai_is_reachable() {
  const std::string key = getenv_or_empty("BRIM_OPENAI_KEY");
  const std::string proxy = custom_proxy();
  if (key.empty() && !proxy.empty() && proxy != proxy_chat_completions_url())
    return Result_success("You are using a custom OpenAI proxy.\n");

  HttpRequest request;
  request.url = key.empty() ? api_base_url() + "/openai-tagging/v1/models" : Settings_openai_base_url() + "/v1/models";
  request.auth_header = auth_header(key);
  if (!Http_header_value_is_safe(request.auth_header)) return Result_failure(kBrokenHeader);
  request.whole_time_limit = true;
  if (!key.empty()) print_diagnostic("Using custom Open AI key...");
  const HttpResponse response = Http_transfer(request);
  if (!response.handle_created) return Result_failure("Failed to initialize CURL.\n");
  if (response.code != CURLE_OK)
    return Result_failure(std::string("CURL error: ") + curl_easy_strerror(response.code) + "\n");

  // Error pages carry "data-" attributes; only an answer that went through
  // counts as the server responding.
  const bool answered = response.status >= 200 && response.status < 300;
  if (answered &&
      (response.body.find("object") != std::string::npos || response.body.find("data") != std::string::npos))
    return Result_success("OpenAI server correctly responded.\n");
  const nlohmann::json parsed = nlohmann::json::parse(response.body, nullptr, false);
  if (parsed.is_object()) {
    const auto error = parsed.find("error");
    if (error != parsed.end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) return Result_failure(message->get<std::string>());
    }
  }
  return Result_failure("OpenAI server is not accessible from your country.\n");
}

Result Tagging_tag_assets_from_image(const std::string& image, int cell, int grid) {
  // grid / cell would trap on a zero cell or INT_MIN / -1.
  if (cell <= 0 || grid < 0) return Result_failure("Invalid grid or cell size");
  const int count = grid / cell;
  print_diagnostic("Num assets from image size is: " + std::to_string(count) + "\n");

  const std::string key = getenv_or_empty("BRIM_OPENAI_KEY");
  std::string model = getenv_or_empty("BRIM_TAGGING_MODEL");
  if (model.empty()) model = kDefaultModel;
  const std::string body = Tagging_request_body(image, count, model);

  HttpRequest request;
  request.url = custom_proxy();
  if (!request.url.empty())
    print_diagnostic("Using custom Open AI proxy: " + request.url);
  else
    request.url = key.empty() ? proxy_chat_completions_url() : Settings_openai_base_url() + "/v1/chat/completions";
  request.body = &body;
  request.auth_header = auth_header(key);
  if (!Http_header_value_is_safe(request.auth_header)) return Result_failure(kBrokenHeader);
  if (!key.empty()) print_diagnostic("Using custom Open AI key...");
  HttpResponse response = Http_transfer(request);
  if (!response.handle_created || response.code != CURLE_OK) return Result_failure(kNoAnswer);

  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(response.body);
  } catch (const nlohmann::json::parse_error& e) {
    throw std::runtime_error(e.what());
  }
  if (!parsed.is_object() || !parsed.contains("choices")) return Result_failure(kNoAnswer);
  return Result_success(std::move(response.body));
}

}  // namespace pyzw_backend
