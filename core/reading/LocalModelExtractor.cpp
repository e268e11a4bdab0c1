/*
 * Talks to a chat-completions server on the loopback address. firstModel asks GET /v1/models and
 * takes the first listed entry's id, and makeIfAvailable builds an extractor only when that answer
 * comes back. extractFields posts one request built by requestBody and reads the reply with
 * readAnswer into the five texts, then into model fields. Each call opens its own client with its
 * own timeouts, so no connection state is shared between calls.
 */
#include "core/reading/LocalModelExtractor.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace tavelo {
namespace {

// Loopback only: the documents never leave the machine.
constexpr const char* kHost = "127.0.0.1";

void setTimeouts(httplib::Client& client, int ms) {
  // The milliseconds are split into seconds and microseconds: 500 gives 0 s and 500000 µs, 120000
  // gives 120 s and 0 µs. The same bound applies to connecting, reading and writing.
  const time_t sec = ms / 1000;
  const time_t usec = static_cast<time_t>(ms % 1000) * 1000;
  client.set_connection_timeout(sec, usec);
  client.set_read_timeout(sec, usec);
  client.set_write_timeout(sec, usec);
}

// The first model the server lists, or nothing.
std::optional<std::string> firstModel(const LocalModelExtractor::Options& options) {
  httplib::Client client(kHost, options.port);
  setTimeouts(client, options.availabilityTimeoutMs);
  auto response = client.Get("/v1/models");
  if (!response || response->status != 200) return std::nullopt;
  // Parsed without exceptions: an invalid body yields a discarded value instead of throwing.
  auto json = nlohmann::json::parse(response->body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto data = json.find("data");
  if (data == json.end() || !data->is_array() || data->empty()) return std::nullopt;
  const auto& first = data->front();
  if (!first.is_object()) return std::nullopt;
  auto id = first.find("id");
  // A first entry without a string id still counts as available, with an empty model name.
  return id != first.end() && id->is_string() ? id->get<std::string>() : std::string();
}

}  // namespace

std::shared_ptr<ModelFieldExtracting> LocalModelExtractor::makeIfAvailable() {
  // A function-local static, so the server is asked once per process with default options. Every
  // later call, from any thread, gets the same pointer, null included.
  static const std::shared_ptr<ModelFieldExtracting> shared = makeIfAvailable(Options{});
  return shared;
}

std::shared_ptr<LocalModelExtractor> LocalModelExtractor::makeIfAvailable(const Options& options) {
  auto model = firstModel(options);
  if (!model) return nullptr;
  // Built with new because the constructor is private, which make_shared cannot reach.
  return std::shared_ptr<LocalModelExtractor>(new LocalModelExtractor(options, std::move(*model)));
}

std::string LocalModelExtractor::schemaText() {
  return "Schéma de la réponse (JSON) :\n" + InvoiceFields::jsonSchema().dump();
}

nlohmann::ordered_json LocalModelExtractor::requestBody(std::string_view text) const {
  nlohmann::ordered_json body;
  body["model"] = m_model;
  // The system message holds the fixed instructions; the user message holds the prompt (the
  // possibly shortened text) followed by the schema in French.
  body["messages"] = nlohmann::ordered_json::array({
      {{"role", "system"}, {"content", std::string(ModelPrompt::kInstructions)}},
      {{"role", "user"}, {"content", ModelPrompt::prompt(text) + "\n\n" + schemaText()}},
  });
  // Strict json_schema mode asks the server to constrain the answer to exactly the InvoiceFields
  // schema.
  body["response_format"] = {
      {"type", "json_schema"},
      {"json_schema",
       {{"name", "InvoiceFields"},
        {"description", std::string(InvoiceFields::kDescription)},
        {"strict", true},
        {"schema", InvoiceFields::jsonSchema()}}},
  };
  body["temperature"] = 0;
  body["top_k"] = 1;
  body["stream"] = false;
  return body;
}

Result<InvoiceFields, ModelServiceError> LocalModelExtractor::readAnswer(std::string_view body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail(ModelServiceError::malformedAnswer("not a JSON object"));
  auto choices = json.find("choices");
  if (choices == json.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
    return fail(ModelServiceError::malformedAnswer("no choice"));
  const auto& choice = choices->front();
  auto message = choice.find("message");
  if (message == choice.end() || !message->is_object()) return fail(ModelServiceError::malformedAnswer("no message"));
  auto content = message->find("content");
  if (content == message->end() || !content->is_string())
    return fail(ModelServiceError::malformedAnswer("no message content"));
  // The message content is itself a JSON text. It is parsed without exceptions, and anything that
  // is not an object with the five string properties becomes malformedAnswer.
  auto record = InvoiceFields::fromJson(nlohmann::json::parse(content->get<std::string>(), nullptr, false));
  if (!record) return fail(ModelServiceError::malformedAnswer("content is not the five texts"));
  return *record;
}

Result<ModelFields, ModelServiceError> LocalModelExtractor::extractFields(std::string_view text) {
  httplib::Client client(kHost, m_options.port);
  setTimeouts(client, m_options.requestTimeoutMs);
  // The replace error handler turns invalid UTF-8 in the document into U+FFFD instead of throwing
  // during serialisation.
  auto response = client.Post("/v1/chat/completions", requestBody(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                               "application/json");
  // No response means the connection failed or timed out; httplib's error name becomes the detail.
  if (!response) return fail(ModelServiceError::unreachable(httplib::to_string(response.error())));
  if (response->status != 200) return fail(ModelServiceError::badStatus(response->status));
  auto answer = readAnswer(response->body);
  if (!answer) return fail(answer.error());
  return answer->toModelFields();
}

}  // namespace tavelo
