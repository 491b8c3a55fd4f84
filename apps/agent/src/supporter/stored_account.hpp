#pragma once

// The check of a stored account before it is used again: the token is
// renewed when the service offers renewal (the renewed token is written to
// account.json at once, before anything else can fail), then the service
// says whom the token belongs to. At most two requests; nothing retried.

#include <filesystem>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/controller_client/client.hpp"
#include "ostrel/controller_client/login.hpp"
#include "ostrel/local_stores/account.hpp"

namespace ostrel::agent::supporter {

namespace cc = controller_client;

// A token that breaks the token rule (1 to 128 ASCII bytes) is Http 401
// without a request; a renewal answered 404 keeps the stored token.
expected<cc::ControllerClient, cc::ApiError> fetch_auth_me(
    std::string_view service_origin, std::string_view stored_token,
    const std::filesystem::path& account_file, const local_stores::AccountRecord& stored);

// The identity reply: a status outside 2xx is Http, a body over 262,144
// bytes or not {organization_id, user_id} texts is InvalidResponse.
expected<cc::MeReply, cc::ApiError> read_me_response(base::http::Response& response);

}  // namespace ostrel::agent::supporter
