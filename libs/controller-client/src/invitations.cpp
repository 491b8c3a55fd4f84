#include "ostrel/controller_client/invitations.hpp"

#include "link.hpp"
#include "text.hpp"

namespace ostrel::controller_client {

namespace http = base::http;
namespace json = base::json;

namespace {

constexpr std::size_t kErrorBodyLimit = 4096;

bool is_b64url_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

struct MessageReply {
  std::string message;
};

const json::Reader<MessageReply>& message_reply_reader() {
  static const auto r = json::object<MessageReply>(json::UnknownMembers::Skip,
                                                   json::member("message", &MessageReply::message));
  return r;
}

// At most the first 4,096 bytes of an error body, however long it is; a
// read that breaks off leaves the bytes that came before (possibly none).
std::string error_body(http::Response& response) {
  return response.read_body_prefix(kErrorBodyLimit).bytes;
}

}  // namespace

bool is_invitation_code(std::string_view text) {
  if (text.size() != kInvitationPrefix.size() + 43 || !text.starts_with(kInvitationPrefix)) {
    return false;
  }
  for (unsigned char c : text.substr(kInvitationPrefix.size())) {
    if (!is_b64url_char(c)) {
      return false;
    }
  }
  return true;
}

std::string InviteError::user_message() const {
  switch (kind_) {
    case Kind::SessionExpired:
      return "Oturumunuzun süresi doldu; yeniden giriş yapın.";
    case Kind::RateLimited:
      return "Çok fazla deneme yapıldı. Birkaç dakika bekleyip yeniden deneyin.";
    case Kind::Unreachable:
      return "Sunucuya ulaşılamıyor. İnternet bağlantınızı kontrol edip yeniden deneyin.";
    case Kind::ServerBusy:
      return "Sunucu şu anda yanıt vermiyor. Biraz sonra yeniden deneyin.";
    case Kind::InvalidName:
      return "Bu bilgisayar adı kullanılamıyor. Başka bir ad yazın.";
    case Kind::Rejected:
      return message_ ? *message_
                      : "Sunucu daveti oluşturmadı. Biraz sonra yeniden deneyin; sorun sürerse "
                        "tanı kodunu destek ekibine iletin.";
    case Kind::Failed:
      break;
  }
  return "Davet oluşturulamadı. Uygulamayı güncelleyip yeniden deneyin.";
}

std::string InviteError::revoke_user_message() const {
  switch (kind_) {
    case Kind::SessionExpired:
    case Kind::RateLimited:
    case Kind::Unreachable:
    case Kind::ServerBusy:
      return user_message();
    case Kind::Rejected:
      return message_ ? *message_
                      : "Sunucu daveti iptal etmedi. Biraz sonra yeniden deneyin; sorun sürerse "
                        "tanı kodunu destek ekibine iletin.";
    case Kind::InvalidName:
    case Kind::Failed:
      break;
  }
  return "Davet iptal edilemedi. Uygulamayı güncelleyip yeniden deneyin.";
}

const json::Reader<InvitationReply>& invitation_reply_reader() {
  static const auto r = json::object<InvitationReply>(
      json::UnknownMembers::Skip,
      json::member("invitation_token", &InvitationReply::invitation_token),
      json::member("expires_at", &InvitationReply::expires_at));
  return r;
}

expected<Invitation, InviteError> check_invitation(const InvitationReply& reply) {
  if (!is_invitation_code(reply.invitation_token) || reply.expires_at == 0) {
    return make_unexpected(InviteError::of(InviteError::Kind::Failed));
  }
  return Invitation{reply.invitation_token, reply.expires_at};
}

InviteError invite_error_from_reply(int status, std::string_view body) {
  using K = InviteError::Kind;
  const auto st = static_cast<std::uint16_t>(status);
  if (status == 401 || status == 403) {
    return InviteError::of(K::SessionExpired, st);
  }
  if (status == 429) {
    return InviteError::of(K::RateLimited, st);
  }
  if (status >= 500 && status <= 599) {
    return InviteError::of(K::ServerBusy, st);
  }
  auto reply = json::read(body, message_reply_reader());
  if (!reply) {
    return InviteError::of(K::Rejected, st);
  }
  std::string cleaned = clean_service_message(reply->message, 240);
  if (cleaned.empty()) {
    return InviteError::of(K::Rejected, st);
  }
  return InviteError::of(K::Rejected, st, std::move(cleaned));
}

expected<Invitation, InviteError> create_device_invitation(const ControllerClient& client,
                                                           std::string_view name) {
  using K = InviteError::Kind;
  auto cleaned = link::sanitize_display_name(name);
  if (!cleaned) {
    return make_unexpected(InviteError::of(K::InvalidName));
  }
  json::SortedObject body;
  body.add("name", *cleaned);
  auto text = sorted_body(body);
  if (!text) {
    return make_unexpected(InviteError::of(K::Failed));
  }
  auto response = api_post_json(client, "api/v1/devices/invitations", *text);
  if (!response) {
    return make_unexpected(InviteError::of(
        api_error_kind(response.error()) == ApiErrorKind::Transport ? K::Unreachable : K::Failed));
  }
  if (response->status() < 200 || response->status() > 299) {
    return make_unexpected(invite_error_from_reply(response->status(), error_body(*response)));
  }
  auto reply = read_json_reply(*response, invitation_reply_reader());
  if (!reply) {
    return make_unexpected(InviteError::of(
        api_error_kind(reply.error()) == ApiErrorKind::Transport ? K::Unreachable : K::Failed));
  }
  return check_invitation(*reply);
}

expected<void, InviteError> revoke_device_invitation(const ControllerClient& client,
                                                     std::string_view code) {
  using K = InviteError::Kind;
  if (!is_invitation_code(code)) {
    return make_unexpected(InviteError::of(K::Failed));
  }
  auto url = join_path(client, "api/v1/devices/invitations");
  if (!url) {
    return make_unexpected(InviteError::of(K::Failed));
  }
  json::SortedObject body;
  body.add("invitation_token", code);
  auto text = sorted_body(body);
  if (!text) {
    return make_unexpected(InviteError::of(K::Failed));
  }
  ApiRequest request(http::Method::Delete, *url);
  request.with_bearer(client.token());
  request.with_json_text(std::move(*text));
  auto response = send_request(client, request);
  if (!response) {
    return make_unexpected(InviteError::of(K::Unreachable));
  }
  if (response->status() >= 200 && response->status() <= 299) {
    return {};
  }
  return make_unexpected(invite_error_from_reply(response->status(), error_body(*response)));
}

}  // namespace ostrel::controller_client
