#include <chrono>

#include "commands/ask_ai/provider_endpoints.h"
#include "commands/notebook_call/notebook_call.h"
#include "net/http_client.h"

namespace zelu::notebook {
namespace {

// Limits of every notebook request, so that a service that accepts the
// connection and never answers cannot hold a worker (or, for the save
// assistant, the remaining services) forever.
HttpLimits notebook_limits() {
  HttpLimits limits;
  limits.connect = std::chrono::seconds(15);
  limits.total = std::chrono::seconds(120);
  return limits;
}

class HttpServicePoster final : public ServicePoster {
public:
  HttpServicePoster() : client_(notebook_limits()) {}

  std::variant<PostReply, PostFailure> post(Service service, std::string_view key, std::string_view model,
                                            std::string_view body) override {
    HttpRequest request;
    switch (service) {
      case Service::claude: request = claude_http_request(key, body); break;
      case Service::gemini: request = gemini_http_request(model, key, GeminiMethod::whole, body); break;
      case Service::openrouter: request = openrouter_http_request(key, body); break;
    }
    auto outcome = client_.post(request);
    if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
      return PostFailure{failure->stage == HttpStage::body, failure->description};
    }
    auto& response = std::get<HttpResponse>(outcome);
    return PostReply{response.status, std::move(response.body)};
  }

private:
  SharedHttpClient client_;
};

}  // namespace

std::unique_ptr<ServicePoster> new_service_poster() { return std::make_unique<HttpServicePoster>(); }

}  // namespace zelu::notebook
