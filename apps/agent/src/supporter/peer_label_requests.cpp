#include "supporter/peer_label_requests.hpp"

#include "ostrel/controller_client/labels.hpp"
#include "ostrel/controller_client/peer_labels.hpp"

namespace ostrel::agent::supporter {

bool LabelReloads::refresh(const cc::ControllerClient& client, bool forced) {
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_->mono_now();
    if (!forced && last_ && now - *last_ < kLabelReloadEvery) {
      return false;
    }
    last_ = now;
  }
  auto labels = cc::get_labels(client);
  if (labels) {
    cc::PeerLabels set;
    set.devices = std::move(labels->devices);
    set.groups = std::move(labels->groups);
    set.loaded = true;
    cc::peer_labels_publish(std::move(set));
  } else if (!cc::peer_labels_snapshot()->loaded) {
    cc::PeerLabels empty;
    empty.loaded = true;
    cc::peer_labels_publish(std::move(empty));
  }
  return true;
}

void LabelReloads::forget() {
  {
    std::lock_guard lock(mutex_);
    last_.reset();
  }
  cc::peer_labels_clear();
}

LabelReloads& peer_label_reloads() {
  static LabelReloads reloads;
  return reloads;
}

std::optional<std::string> apply_label_request(const cc::ControllerClient& client,
                                               const LabelRequest& request, LabelReloads& reloads) {
  const auto sent = request.kind == LabelRequest::Kind::Alias
                        ? cc::set_device_alias(client, request.code, request.text)
                        : cc::set_device_group(client, request.code, request.text);
  if (sent) {
    reloads.refresh(client, true);
    return std::nullopt;
  }
  const auto status = cc::api_error_status(sent.error());
  if (status == 404) {
    return std::string(kLabelNotFoundText);
  }
  if (status == 409) {
    return std::string(kCompanyLimitText);
  }
  return std::string(kLabelFailedText);
}

}  // namespace ostrel::agent::supporter
