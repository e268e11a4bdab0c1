// The local model client against a small chat-completions server of the
// test's own, on 127.0.0.1 at a port the system picks.
#include "core/reading/LocalModelExtractor.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

namespace tavelo {
namespace {

using namespace std::chrono_literals;

// Runs an httplib server on its own thread. The tests register routes before calling start, and
// the destructor stops and joins the thread so that no test leaves it running.
class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer() { stop(); }

  httplib::Server& routes() { return m_server; }

  // Binds to a port that the system picks on loopback, then listens on a background thread. The
  // wait for is_running keeps the client's first request from arriving before the server accepts
  // connections.
  std::uint16_t start() {
    int port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(1ms);
    return static_cast<std::uint16_t>(port);
  }
  void stop() {
    // After a join the thread is no longer joinable, so a second stop, such as the destructor's
    // after an explicit stop, does nothing.
    if (!m_thread.joinable()) return;
    m_server.stop();
    m_thread.join();
  }

 private:
  httplib::Server m_server;
  std::thread m_thread;
};

// Serves the body unchanged at GET /v1/models. If a counter is given, each request increments it;
// it is captured by pointer so that the test's atomic sees the count.
void listModels(httplib::Server& server, std::string body, std::atomic<int>* asked = nullptr) {
  server.Get("/v1/models", [body, asked](const httplib::Request&, httplib::Response& res) {
    if (asked) ++*asked;
    res.set_content(body, "application/json");
  });
}

// Wraps the content in the smallest chat completion shape: one choice whose assistant message
// holds the content string.
std::string completion(const std::string& content) {
  return nlohmann::json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}
      .dump();
}

// Points the options at the loopback port with a 2-second request timeout and leaves every other
// option at its default.
LocalModelExtractor::Options at(std::uint16_t port) {
  LocalModelExtractor::Options o;
  o.port = port;
  o.requestTimeoutMs = 2000;
  return o;
}

TEST(ModelServerTest, AvailableOnlyWhenTheServerListsAModel) {
  LoopbackServer withModel;
  std::atomic<int> asked = 0;
  listModels(withModel.routes(), R"({"object":"list","data":[{"id":"qwen2.5-1.5b-instruct","object":"model"}]})",
             &asked);
  auto extractor = LocalModelExtractor::makeIfAvailable(at(withModel.start()));
  ASSERT_NE(extractor, nullptr);
  EXPECT_EQ(extractor->modelName(), "qwen2.5-1.5b-instruct");
  // The availability check asks for the model list exactly once, and the model name is taken from
  // the listed id.
  EXPECT_EQ(asked, 1);

  // An empty data list, an object without data, and a body that is not JSON each mean no model, as
  // does the 503 below.
  for (const char* body : {R"({"object":"list","data":[]})", R"({"models":[]})", "not json"}) {
    LoopbackServer empty;
    listModels(empty.routes(), body);
    EXPECT_EQ(LocalModelExtractor::makeIfAvailable(at(empty.start())), nullptr) << body;
  }

  LoopbackServer failing;
  failing.routes().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  EXPECT_EQ(LocalModelExtractor::makeIfAvailable(at(failing.start())), nullptr);
}

TEST(ModelServerTest, NothingListeningMeansNoModel) {
  LoopbackServer gone;
  const std::uint16_t port = gone.start();
  gone.stop();  // the port is free again: connections are refused
  EXPECT_EQ(LocalModelExtractor::makeIfAvailable(at(port)), nullptr);
}

TEST(ModelServerTest, ServerThatNeverAnswersIsGivenUpOnAfterTheProbeTimeout) {
  // The server holds the request until the probe has given up (or for a
  // minute at most): only the probe's own timeout can make it return null.
  std::mutex mutex;
  std::condition_variable released;
  bool probeDone = false;
  LoopbackServer silent;
  // The handler blocks on the condition variable until probeDone is set or 60 seconds pass. After
  // makeIfAvailable returns, the test sets the flag and notifies, so the server can stop in the
  // destructor without waiting a minute.
  silent.routes().Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    released.wait_for(lock, 60s, [&] { return probeDone; });
    res.set_content(R"({"data":[{"id":"m"}]})", "application/json");
  });
  auto options = at(silent.start());
  // The availability probe has its own 200 ms timeout, separate from the 2-second request timeout.
  options.availabilityTimeoutMs = 200;
  EXPECT_EQ(LocalModelExtractor::makeIfAvailable(options), nullptr);
  {
    std::lock_guard lock(mutex);
    probeDone = true;
  }
  released.notify_all();
}

TEST(ModelServerTest, AsksWithInstructionsSchemaAndGreedyDecodingAndReadsTheAnswer) {
  LoopbackServer server;
  listModels(server.routes(), R"({"data":[{"id":"local"}]})");
  std::mutex mutex;
  nlohmann::json seen;
  std::string path;
  // The handler runs on the server thread and stores the request body under the mutex, and the
  // test reads it afterwards under the same mutex.
  server.routes().Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen = nlohmann::json::parse(req.body);
    // The answer pads the vendor, writes the amount with a comma and the euro sign, and gives the
    // currency in lower case, so the reply goes through the same conversion as toModelFields.
    res.set_content(completion(R"({"date":"2024-03-15","vendor":" Boulangerie Martin ","customer":"Jean Dupont",)"
                               R"("totalAmount":"59,90 €","currency":"eur"})"),
                    "application/json");
  });
  auto extractor = LocalModelExtractor::makeIfAvailable(at(server.start()));
  ASSERT_NE(extractor, nullptr);

  auto fields = extractor->extractFields("BOULANGERIE MARTIN\nTotal 59,90 €");
  ASSERT_TRUE(fields) << fields.error().description();
  EXPECT_EQ(*fields, (ModelFields{DocumentDate::make(2024, 3, 15), "Boulangerie Martin", Decimal::parse("59.9"), "EUR",
                                  "Jean Dupont"}));

  std::lock_guard lock(mutex);
  EXPECT_EQ(seen["model"], "local");
  ASSERT_EQ(seen["messages"].size(), 2u);
  EXPECT_EQ(seen["messages"][0]["role"], "system");
  EXPECT_EQ(seen["messages"][0]["content"], std::string(ModelPrompt::kInstructions));
  EXPECT_EQ(seen["messages"][1]["role"], "user");
  const std::string user = seen["messages"][1]["content"];
  // The user message starts with the prompt header, the document text and a blank line, and then
  // carries the field descriptions; only the vendor's description is checked.
  EXPECT_EQ(user.rfind("Texte du document :\nBOULANGERIE MARTIN\nTotal 59,90 €\n\n", 0), 0u) << user;
  EXPECT_NE(user.find("Nom commercial de l'entreprise qui émet la facture"), std::string::npos);
  EXPECT_EQ(seen["response_format"]["type"], "json_schema");
  EXPECT_EQ(seen["response_format"]["json_schema"]["schema"], nlohmann::json(InvoiceFields::jsonSchema()));
  EXPECT_EQ(seen["response_format"]["json_schema"]["description"], "Champs d'une facture ou d'un reçu");
  // Temperature 0 and top_k 1 ask for greedy decoding, and no token limit is sent under either
  // name.
  EXPECT_EQ(seen["temperature"], 0);
  EXPECT_EQ(seen["top_k"], 1);
  EXPECT_FALSE(seen.contains("max_tokens"));
  EXPECT_FALSE(seen.contains("n_predict"));
}

TEST(ModelServerTest, AnythingButTheFiveTextsIsTheServicesError) {
  LoopbackServer server;
  listModels(server.routes(), R"({"data":[{"id":"local"}]})");
  std::mutex mutex;
  std::string reply;
  int status = 200;
  // The reply and status are shared with the handler and changed under the mutex between requests.
  server.routes().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.status = status;
    res.set_content(reply, "application/json");
  });
  auto extractor = LocalModelExtractor::makeIfAvailable(at(server.start()));
  ASSERT_NE(extractor, nullptr);

  // Content that is not JSON, missing keys, a number where a string is required, no choices, null
  // content, and a body that is not JSON must each be reported as malformedAnswer.
  const std::string malformed[] = {
      completion("Voici les champs : date 2024-03-15"),
      completion(R"({"date":"2024-03-15","vendor":"Acme"})"),
      completion(R"({"date":"","vendor":"","customer":"","totalAmount":59.9,"currency":""})"),
      R"({"choices":[]})",
      R"({"choices":[{"message":{"content":null}}]})",
      "<html>oops</html>",
  };
  for (const auto& body : malformed) {
    {
      std::lock_guard lock(mutex);
      reply = body;
    }
    auto fields = extractor->extractFields("x");
    ASSERT_FALSE(fields) << body;
    EXPECT_EQ(fields.error().kind, ModelServiceError::Kind::malformedAnswer) << body;
  }

  {
    std::lock_guard lock(mutex);
    // A 500 status gives badStatus(500) whatever the body says.
    status = 500;
    reply = R"({"error":{"message":"model crashed"}})";
  }
  auto fields = extractor->extractFields("x");
  ASSERT_FALSE(fields);
  EXPECT_EQ(fields.error(), ModelServiceError::badStatus(500));
  EXPECT_EQ(fields.error().description(), "badStatus(500)");
}

TEST(ModelServerTest, ARefusedOrStalledRequestFails) {
  LoopbackServer server;
  listModels(server.routes(), R"({"data":[{"id":"local"}]})");
  // The handler sleeps 500 ms, longer than the 200 ms request timeout set below, while the model
  // list still answers at once so that the extractor is created.
  server.routes().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(500ms);
    res.set_content(completion("{}"), "application/json");
  });
  auto options = at(server.start());
  options.requestTimeoutMs = 200;
  auto extractor = LocalModelExtractor::makeIfAvailable(options);
  ASSERT_NE(extractor, nullptr);

  auto stalled = extractor->extractFields("x");
  ASSERT_FALSE(stalled);
  // A timed-out request counts as unreachable, like the refused connection after the server stops.
  // Its description starts with unreachable(" followed by the detail.
  EXPECT_EQ(stalled.error().kind, ModelServiceError::Kind::unreachable);

  server.stop();
  auto refused = extractor->extractFields("x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ModelServiceError::Kind::unreachable);
  EXPECT_EQ(refused.error().description().rfind("unreachable(\"", 0), 0u);
}

}  // namespace
}  // namespace tavelo
