#include <type_traits>

#include "ostrel/base/json_write.hpp"
#include "ostrel/file-protocol/json_forms.hpp"
#include "ostrel/file-protocol/names.hpp"
#include "ostrel/file-protocol/v1/response.hpp"

namespace ostrel::file_protocol::v1 {
namespace {

namespace jf = json_forms;
using namespace response;

constexpr std::pair<std::string_view, ErrorCode> kErrorCodes[] = {
    {"denied", ErrorCode::Denied},       {"invalid", ErrorCode::Invalid},
    {"busy", ErrorCode::Busy},           {"not_found", ErrorCode::NotFound},
    {"exists", ErrorCode::Exists},       {"limit", ErrorCode::Limit},
    {"integrity", ErrorCode::Integrity}, {"io", ErrorCode::Io},
};

using ResponseUnion = jf::Union<Budget, Ready, Listed, Begin, Ack, Complete, Cancelled, Error>;

const ResponseUnion& response_union() {
  static const ResponseUnion u(
      {"budget", "ready", "listed", "begin", "ack", "complete", "cancelled", "error"},
      jf::Record<Budget>(
          {jf::required("bps", &Budget::bps), jf::required("chunk_bytes", &Budget::chunk_bytes)}),
      jf::Record<Ready>({jf::required("read", &Ready::read), jf::required("write", &Ready::write),
                         jf::required("max_file_bytes", &Ready::max_file_bytes),
                         jf::required("chunk_bytes", &Ready::chunk_bytes)}),
      jf::Record<Listed>(
          {jf::required("id", &Listed::id),
           jf::required("entries", &Listed::entries, base::json::array_of(entry_record().reader())),
           jf::required("next", &Listed::next)}),
      jf::Record<Begin>({jf::required("id", &Begin::id), jf::required("size", &Begin::size)}),
      jf::Record<Ack>({jf::required("id", &Ack::id), jf::required("offset", &Ack::offset)}),
      jf::Record<Complete>({jf::required("id", &Complete::id),
                            jf::required("size", &Complete::size),
                            jf::required("sha256", &Complete::sha256)}),
      jf::Record<Cancelled>({jf::required("id", &Cancelled::id)}),
      jf::Record<Error>({jf::required("id", &Error::id),
                         jf::required("code", &Error::code,
                                      jf::unit_enumeration(
                                          kErrorCodes, jf::UnitForm::NameOrNullOrEmptyObject))}));
  return u;
}

void write_fields(base::json::Writer& w, const Budget& m) {
  w.member("bps", m.bps).member("chunk_bytes", m.chunk_bytes);
}
void write_fields(base::json::Writer& w, const Ready& m) {
  w.member("read", m.read)
      .member("write", m.write)
      .member("max_file_bytes", m.max_file_bytes)
      .member("chunk_bytes", m.chunk_bytes);
}
void write_fields(base::json::Writer& w, const Listed& m) {
  w.member("id", m.id);
  w.key("entries").begin_array();
  for (const Entry& e : m.entries) {
    write_entry(w, e);
  }
  w.end_array();
  w.member("next", m.next);
}
void write_fields(base::json::Writer& w, const Begin& m) {
  w.member("id", m.id).member("size", m.size);
}
void write_fields(base::json::Writer& w, const Ack& m) {
  w.member("id", m.id).member("offset", m.offset);
}
void write_fields(base::json::Writer& w, const Complete& m) {
  w.member("id", m.id).member("size", m.size).member("sha256", m.sha256);
}
void write_fields(base::json::Writer& w, const Cancelled& m) {
  w.member("id", m.id);
}
void write_fields(base::json::Writer& w, const Error& m) {
  w.member("id", m.id).member("code", wire_name(m.code));
}

bool valid_id(std::uint64_t id) {
  return id >= 1 && id <= kMaxWireValue;
}

}  // namespace

std::string_view wire_name(ErrorCode code) {
  return base::json::name_of(kErrorCodes, code);
}

std::optional<ErrorCode> error_code_from_wire(std::string_view name) {
  return jf::find_name(std::span<const std::pair<std::string_view, ErrorCode>>(kErrorCodes), name);
}

std::optional<std::string> encode_file_response(const Response& r) {
  base::json::Writer w;
  w.begin_object();
  w.member("op", response_union().tag_of(r));
  std::visit([&](const auto& m) { write_fields(w, m); }, r);
  w.end_object();
  return finish_text(std::move(w));
}

std::optional<Response> decode_file_response(std::string_view json) {
  return response_union().decode_message(json, "op");
}

bool validate_response(const Response& r) {
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Budget>) {
          return (m.bps == 0 || (m.bps >= 8000 && m.bps <= 2000000)) && m.chunk_bytes >= 256 &&
                 m.chunk_bytes <= 8192;
        } else if constexpr (std::is_same_v<T, Ready>) {
          return m.max_file_bytes >= 1 && m.max_file_bytes <= kMaxWireValue &&
                 m.chunk_bytes == kReadyChunkBytes;
        } else if constexpr (std::is_same_v<T, Listed>) {
          return valid_id(m.id) && valid_listing_entries(m.entries) &&
                 (m.next.empty() || is_valid_received_name(m.next));
        } else if constexpr (std::is_same_v<T, Begin>) {
          return valid_id(m.id) && m.size <= kMaxWireValue;
        } else if constexpr (std::is_same_v<T, Ack>) {
          return valid_id(m.id) && m.offset <= kMaxWireValue;
        } else if constexpr (std::is_same_v<T, Complete>) {
          return valid_id(m.id) && m.size <= kMaxWireValue && is_valid_sha256_hex(m.sha256);
        } else {
          return valid_id(m.id);
        }
      },
      r);
}

}  // namespace ostrel::file_protocol::v1
