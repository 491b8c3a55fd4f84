#include <type_traits>

#include "ostrel/base/json_write.hpp"
#include "ostrel/file-protocol/json_forms.hpp"
#include "ostrel/file-protocol/names.hpp"
#include "ostrel/file-protocol/v1/request.hpp"
#include "ostrel/file-protocol/wire.hpp"

namespace ostrel::file_protocol::v1 {
namespace {

namespace jf = json_forms;
using namespace request;

using RequestUnion = jf::Union<List, Get, Put, Finish, Ack, Cancel>;

const RequestUnion& request_union() {
  static const RequestUnion u(
      {"list", "get", "put", "finish", "ack", "cancel"},
      jf::Record<List>({jf::required("id", &List::id), jf::required("path", &List::path),
                        jf::required("after", &List::after)}),
      jf::Record<Get>({jf::required("id", &Get::id), jf::required("path", &Get::path)}),
      jf::Record<Put>({jf::required("id", &Put::id), jf::required("path", &Put::path),
                       jf::required("size", &Put::size)}),
      jf::Record<Finish>(
          {jf::required("id", &Finish::id), jf::required("sha256", &Finish::sha256)}),
      jf::Record<Ack>({jf::required("id", &Ack::id), jf::required("offset", &Ack::offset)}),
      jf::Record<Cancel>({jf::required("id", &Cancel::id)}));
  return u;
}

void write_fields(base::json::Writer& w, const List& m) {
  w.member("id", m.id).member("path", m.path).member("after", m.after);
}
void write_fields(base::json::Writer& w, const Get& m) {
  w.member("id", m.id).member("path", m.path);
}
void write_fields(base::json::Writer& w, const Put& m) {
  w.member("id", m.id).member("path", m.path).member("size", m.size);
}
void write_fields(base::json::Writer& w, const Finish& m) {
  w.member("id", m.id).member("sha256", m.sha256);
}
void write_fields(base::json::Writer& w, const Ack& m) {
  w.member("id", m.id).member("offset", m.offset);
}
void write_fields(base::json::Writer& w, const Cancel& m) {
  w.member("id", m.id);
}

}  // namespace

std::optional<std::string> encode_file_op(const Request& r) {
  base::json::Writer w;
  w.begin_object();
  w.member("op", request_union().tag_of(r));
  std::visit([&](const auto& m) { write_fields(w, m); }, r);
  w.end_object();
  return finish_text(std::move(w));
}

std::optional<Request> decode_file_request(std::string_view json) {
  return request_union().decode_message(json, "op");
}

bool validate_request(const Request& r) {
  const std::uint64_t id = std::visit([](const auto& m) { return m.id; }, r);
  if (id == 0 || id > kMaxWireValue) {
    return false;
  }
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, List>) {
          return is_valid_relative_path(m.path, true) &&
                 (m.after.empty() || is_valid_received_name(m.after));
        } else if constexpr (std::is_same_v<T, Get>) {
          return is_valid_relative_path(m.path, false);
        } else if constexpr (std::is_same_v<T, Put>) {
          return is_valid_relative_path(m.path, false) && m.size <= kMaxWireValue;
        } else if constexpr (std::is_same_v<T, Finish>) {
          return is_valid_sha256_hex(m.sha256);
        } else if constexpr (std::is_same_v<T, Ack>) {
          return m.offset <= kMaxWireValue;
        } else {
          return true;
        }
      },
      r);
}

}  // namespace ostrel::file_protocol::v1
