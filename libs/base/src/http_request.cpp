/*
 * Builds a request object step by step and turns its enums into fixed text. The with_ methods
 * change the object in place and return it, so calls chain. Headers are kept in one list in call
 * order, each with a flag that marks its value as sensitive, and describe() reads that flag when
 * it prints the request. The two header checks are free functions that stand apart from the
 * builder; adding a header does not run them.
 */
#include <algorithm>
#include <cctype>

#include "ostrel/base/http.hpp"

namespace ostrel::base::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is defined only for unsigned char values and EOF, so a plain char
           // holding a negative value must be cast first.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_tchar(unsigned char c) {
  // The test against 0x80 keeps out bytes that the current locale may count as letters; token
  // characters are ASCII.
  if (std::isalnum(c) != 0 && c < 0x80) {
    return true;
  }
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view method_name(Method m) {
  switch (m) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  // Reached only for a value outside the enumerators.
  return "GET";
}

std::string_view kind_name(TransportError::Kind k) {
  using K = TransportError::Kind;
  switch (k) {
    case K::TimedOut:
      return "timed out";
    case K::ResolveFailed:
      return "name resolution failed";
    case K::ConnectFailed:
      return "connect failed";
    case K::TlsFailed:
      return "TLS failed";
    case K::SendFailed:
      return "send failed";
    case K::ReceiveFailed:
      return "receive failed";
    case K::InvalidHeader:
      return "invalid header";
    case K::InvalidUrl:
      return "invalid URL";
    case K::Internal:
      return "internal error";
  }
  return "internal error";
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // Carriage return and line feed are among the refused bytes, so an accepted value cannot begin
    // a new header line. Tab, bytes from 0x80 up and the empty value pass.
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool is_valid_header_name(std::string_view name) {
  // all_of is true for an empty range, so emptiness needs its own test.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
    return is_tchar(static_cast<unsigned char>(ch));
  });
}

Request::Request(Method method, std::string url) : method_(method), url_(std::move(url)) {}

Request& Request::with_header(std::string name, std::string value) {
  headers_.push_back(Header{std::move(name), std::move(value), false});
  return *this;
}

Request& Request::with_sensitive_header(std::string name, std::string value) {
  headers_.push_back(Header{std::move(name), std::move(value), true});
  return *this;
}

Request& Request::with_bearer(std::string_view token) {
  std::string value = "Bearer ";
  value.append(token);
  return with_sensitive_header("Authorization", std::move(value));
}

Request& Request::with_body(std::string bytes) {
  body_ = std::move(bytes);
  return *this;
}

Request& Request::with_body(std::string bytes, std::string_view content_type) {
  body_ = std::move(bytes);
  // A Content-Type set earlier wins, whatever its letter case, so the order of the calls matters.
  if (!has_header("Content-Type")) {
    with_header("Content-Type", std::string(content_type));
  }
  return *this;
}

Request& Request::with_timeout(std::chrono::milliseconds limit) {
  timeout_ = limit;
  return *this;
}

bool Request::has_header(std::string_view name) const {
  return std::any_of(headers_.begin(), headers_.end(),
                     [&](const Header& h) { return iequals(h.name, name); });
}

std::string Request::describe() const {
  std::string out(method_name(method_));
  out += ' ';
  out += url_;
  out += '\n';
  for (const auto& h : headers_) {
    out += h.name;
    out += ": ";
    out += h.sensitive ? std::string_view("<redacted>") : std::string_view(h.value);
    out += '\n';
  }
  // A body that is set but empty still prints a line, with 0 bytes.
  if (body_) {
    out += "(body of ";
    out += std::to_string(body_->size());
    out += " bytes)\n";
  }
  return out;
}

}  // namespace ostrel::base::http
