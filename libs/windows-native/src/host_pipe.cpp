#include "ostrel/windows-native/host_pipe.hpp"

#include <fcntl.h>

#include "ostrel/platform/seat.hpp"
#include "ostrel/platform/system_root.hpp"
#include "ostrel/windows-native/session_launch.hpp"

namespace ostrel::windows_native {

namespace {

bool digits_1_to_10(std::string_view s) {
  if (s.empty() || s.size() > 10) {
    return false;
  }
  for (char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::filesystem::path host_pipe_name(std::uint32_t session) {
  auto folder = platform::system_path(kHostPipeFolder);
  if (!folder) {
    return {};
  }
  return *folder / ("input-" + std::to_string(session) + ".sock");
}

bool is_logon_sid_text(std::string_view sid) {
  constexpr std::string_view kPrefix = "S-1-5-5-";
  if (sid.size() < 8 || sid.size() > 64 || sid.substr(0, kPrefix.size()) != kPrefix) {
    return false;
  }
  const std::string_view rest = sid.substr(kPrefix.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) {
    return false;
  }
  return digits_1_to_10(rest.substr(0, dash)) && digits_1_to_10(rest.substr(dash + 1));
}

std::string host_pipe_sddl(const std::optional<std::string>& logon_sid) {
  const std::string who = logon_sid && is_logon_sid_text(*logon_sid) ? *logon_sid : "IU";
  return "O:SYD:P(A;;GA;;;SY)(A;;GRGW;;;" + who + ")";
}

platform::SocketAccess host_pipe_access(const std::optional<std::string>& logon_sid) {
  if (logon_sid && is_logon_sid_text(*logon_sid)) {
    // The SID names the seat's signed-in logon: the socket is that user's.
    if (auto seat = platform::read_seat_record();
        seat && seat->uid && platform::seat_logon_sid(*seat) == logon_sid) {
      return platform::SocketAccess{static_cast<uid_t>(*seat->uid), 0600};
    }
  }
  return platform::SocketAccess{std::nullopt, 0666};
}

expected<HostPipeListener, NativeError> open_host_pipe_listener(std::uint32_t session) {
  const auto name = host_pipe_name(session);
  if (name.empty()) {
    return make_unexpected(NativeError::api_errno("pipe_acl", EACCES));
  }
  const auto access = host_pipe_access(session_logon_sid(session));
  if (auto folder = platform::ensure_root_folder(name.parent_path()); !folder) {
    return make_unexpected(NativeError::api_errno("pipe_create", folder.error()));
  }
  auto listener = platform::listen_host_socket(name, access);
  if (!listener) {
    return make_unexpected(NativeError::api_errno("pipe_create", listener.error()));
  }
  return HostPipeListener(std::move(*listener));
}

expected<PipeConnection, NativeError> accept_host_pipe_client(HostPipeListener& listener) {
  const int flags = ::fcntl(listener.fd(), F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
    (void)::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK);
  }
  auto client = platform::accept_host_client(listener.fd());
  if (!client) {
    return make_unexpected(NativeError::api_errno("pipe_connect", client.error()));
  }
  return PipeConnection(std::move(*client), true);
}

expected<PipeConnection, NativeError> create_host_pipe(std::uint32_t session) {
  auto listener = open_host_pipe_listener(session);
  if (!listener) {
    return make_unexpected(listener.error());
  }
  auto client = platform::accept_host_client(listener->fd());
  if (!client) {
    return make_unexpected(NativeError::api_errno("pipe_connect", client.error()));
  }
  return PipeConnection(std::move(*client), true);
}

expected<pid_t, NativeError> pipe_client_process_id(const PipeConnection& pipe) {
  auto cred = platform::socket_peer_credentials(pipe.fd());
  if (!cred) {
    return make_unexpected(NativeError::api_errno("pipe_client_pid", cred.error()));
  }
  return cred->pid;
}

std::optional<PipeClientInfo> pipe_client_info(const PipeConnection& pipe) {
  auto process = platform::peer_process_of_socket(pipe.fd());
  if (!process) {
    return std::nullopt;
  }
  auto image = platform::process_image(*process);
  if (!image) {
    return std::nullopt;
  }
  PipeClientInfo info;
  info.image_path = std::move(image->path);
  info.image_device = image->device;
  info.image_inode = image->inode;
  info.session = platform::session_of_user(process->uid);
  info.process = std::move(*process);
  return info;
}

void close_pipe_handle(PipeConnection& pipe) {
  pipe.close();
}

}  // namespace ostrel::windows_native
