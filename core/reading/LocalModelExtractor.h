// LocalModelExtractor: the language model behind ModelFieldExtracting, served
// by a model server on this machine that speaks the OpenAI-compatible
// chat-completions protocol (llama.cpp's llama-server does) on the loopback
// interface. Nothing is ever sent anywhere else: the host is fixed to
// 127.0.0.1; only the port can be chosen, and only tests choose it.
//
// Each request is a fresh conversation: the instructions as the system
// message, the prompt with the answer's schema as the user message, the
// answer constrained to the InvoiceFields JSON schema, greedy decoding
// (temperature 0, top_k 1) and no limit on answer tokens.
//
// Thread contract: the extractor holds only its address and the model's
// name, both fixed at creation; extractFields may be called from any number
// of threads at once (each call has its own connection).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/reading/ModelFieldExtraction.h"

namespace tavelo {

class LocalModelExtractor final : public ModelFieldExtracting {
 public:
  struct Options {
    std::uint16_t port = 8080;
    // The availability question must not delay start-up.
    int availabilityTimeoutMs = 500;
    // An answer takes as long as the model needs; this only bounds a server
    // that stopped answering.
    int requestTimeoutMs = 120'000;
  };

  // The model at the fixed address (127.0.0.1:8080), when its server answers
  // GET /v1/models with at least one model within the short timeout. Asked
  // once per process: later calls give the first call's answer.
  static std::shared_ptr<ModelFieldExtracting> makeIfAvailable();
  // The same question, asked now, with the given options.
  static std::shared_ptr<LocalModelExtractor> makeIfAvailable(const Options& options);

  Result<ModelFields, ModelServiceError> extractFields(std::string_view text) override;

  // The chat-completions request for a document text.
  nlohmann::ordered_json requestBody(std::string_view text) const;
  // The schema as written into the prompt.
  static std::string schemaText();
  // Reads a chat-completions response body into the record.
  static Result<InvoiceFields, ModelServiceError> readAnswer(std::string_view body);

  const std::string& modelName() const { return m_model; }

 private:
  LocalModelExtractor(Options options, std::string model) : m_options(options), m_model(std::move(model)) {}

  Options m_options;
  std::string m_model;  // the first model the server lists
};

}  // namespace tavelo
