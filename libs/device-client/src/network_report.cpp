#include "ostrel/device_client/network_report.hpp"

#include "call_steps.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::device_client {

namespace json = base::json;
namespace http = base::http;

bool is_mac_text(std::string_view text) {
  if (text.size() != 17) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i % 3 == 2) {
      if (c != ':') {
        return false;
      }
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

expected<std::string, json::WriteError> write_network_report(const NetworkReport& report) {
  json::Writer w;
  w.begin_object();
  w.key("features").begin_array();
  for (const auto& f : report.features) {
    w.value(f);
  }
  w.end_array();
  w.key("interfaces").begin_array();
  for (const auto& itf : report.interfaces) {
    w.begin_object();
    w.member("mac", itf.mac);
    w.member("cidr", itf.cidr);
    w.member("wireless", itf.wireless);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return std::move(w).finish();
}

expected<bool, ApiError> report_device_network(const DeviceClient& client,
                                               const DeviceCredential& credential,
                                               const NetworkReport& report) {
  auto request = detail::authenticated_request(client, credential, http::Method::Post,
                                               "api/v1/devices/self/network");
  if (!request) {
    return unexpected(request.error());
  }
  auto body = write_network_report(report);
  if (!body) {
    return unexpected(ApiError::invalid_response());
  }
  request->with_json_text(std::move(*body)).with_time_limit(kShortRequestTimeLimit);
  auto response = client.send(*request);
  if (!response) {
    return unexpected(response.error());
  }
  const int status = response->status();
  if (status == 404 || status == 405) {
    return false;
  }
  if (detail::is_success(status)) {
    return true;
  }
  return unexpected(http_status_error(*response));
}

namespace {

struct WakeReply {
  std::vector<WakeJob> jobs;
};

}  // namespace

expected<std::vector<WakeJob>, ApiError> fetch_wake_jobs(const DeviceClient& client,
                                                         const DeviceCredential& credential) {
  auto request = detail::authenticated_request(client, credential, http::Method::Get,
                                               "api/v1/devices/self/wake-jobs");
  if (!request) {
    return unexpected(request.error());
  }
  request->with_time_limit(kShortRequestTimeLimit);
  auto response = client.send(*request);
  if (!response) {
    return unexpected(response.error());
  }
  if (response->status() == 404 || response->status() == 405) {
    return std::vector<WakeJob>();
  }
  if (!detail::is_success(response->status())) {
    return unexpected(http_status_error(*response));
  }
  auto body = read_reply_body(*response, kReplyBodyLimit);
  if (!body) {
    return unexpected(body.error());
  }
  static const json::Reader<WakeJob> job =
      json::object<WakeJob>(json::UnknownMembers::Skip, json::member("id", &WakeJob::id),
                            json::member("macs", &WakeJob::macs));
  static const json::Reader<WakeReply> reader = json::object<WakeReply>(
      json::UnknownMembers::Skip, json::member("jobs", &WakeReply::jobs, json::array_of(job)));
  auto reply = read_reply_document(*body, reader);
  if (!reply) {
    return unexpected(reply.error());
  }
  if (reply->jobs.size() > kMaxWakeJobs) {
    return unexpected(ApiError::invalid_response());
  }
  for (const WakeJob& j : reply->jobs) {
    if (j.macs.size() > kMaxWakeMacs) {
      return unexpected(ApiError::invalid_response());
    }
    for (const auto& mac : j.macs) {
      if (!is_mac_text(mac)) {
        return unexpected(ApiError::invalid_response());
      }
    }
  }
  return std::move(reply->jobs);
}

}  // namespace ostrel::device_client
