#pragma once

// The agent's boxed error: an error value of any component behind one
// interface, so that a role, a tool or a session can hand on whatever failed
// and the boundary to the user can still ask what it was.
//
//   AnyError e = device_client::ApiError::transport();
//   e.display();                          // "server connection failed"
//   e.debug();                            // "Transport"
//   if (auto* api = e.get<device_client::ApiError>()) { ... }
//
// A type takes part by specialising ErrorForms (error_forms.hpp holds the
// specialisations of the types of the libraries; the agent's own types keep
// theirs beside their definition):
//
//   template <> struct ErrorForms<MyError> {
//     static std::string display(const MyError&);   // the display text
//     static std::string debug(const MyError&);     // the variant's name (and fields)
//     static std::optional<std::string> cause(const MyError&);  // optional member
//   };

#include <concepts>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "ostrel/base/expected.hpp"

namespace ostrel::agent {

template <class E>
struct ErrorForms;

template <class E>
concept FormattedError = requires(const E& e) {
  { ErrorForms<E>::display(e) } -> std::convertible_to<std::string>;
  { ErrorForms<E>::debug(e) } -> std::convertible_to<std::string>;
};

class AnyError {
 public:
  template <FormattedError E>
  AnyError(E error)  // NOLINT(google-explicit-constructor): errors box implicitly
      : impl_(std::make_shared<const Model<E>>(std::move(error))) {}

  // The display text: what a command line prints and what the user
  // messages inspect.
  std::string display() const { return impl_->display(); }
  // The debug form: the variant's name, with its fields in parentheses or braces.
  std::string debug() const { return impl_->debug(); }
  // The display text of the underlying cause, when the error has one.
  std::optional<std::string> cause() const { return impl_->cause(); }

  // The concrete value when the error is of type E, else null.
  template <class E>
  const E* get() const {
    if (impl_->type() != typeid(E)) {
      return nullptr;
    }
    return static_cast<const E*>(impl_->value());
  }
  template <class E>
  bool is() const {
    return get<E>() != nullptr;
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::string display() const = 0;
    virtual std::string debug() const = 0;
    virtual std::optional<std::string> cause() const = 0;
    virtual const std::type_info& type() const = 0;
    virtual const void* value() const = 0;
  };
  template <class E>
  struct Model final : Concept {
    explicit Model(E e) : error(std::move(e)) {}
    std::string display() const override { return ErrorForms<E>::display(error); }
    std::string debug() const override { return ErrorForms<E>::debug(error); }
    std::optional<std::string> cause() const override {
      if constexpr (requires { ErrorForms<E>::cause(error); }) {
        return ErrorForms<E>::cause(error);
      } else {
        return std::nullopt;
      }
    }
    const std::type_info& type() const override { return typeid(E); }
    const void* value() const override { return &error; }
    E error;
  };

  // Shared and immutable, so that copies are cheap and safe across threads.
  std::shared_ptr<const Concept> impl_;
};

// Display form (as a command line prints it).
std::ostream& operator<<(std::ostream& os, const AnyError& e);
// Debug form (what tests print).
void PrintTo(const AnyError& e, std::ostream* os);

template <class T = void>
using Result = expected<T, AnyError>;

// A plain technical text as an error (debug form: the text quoted).
struct TextError {
  std::string text;
};
template <>
struct ErrorForms<TextError> {
  static std::string display(const TextError& e) { return e.text; }
  static std::string debug(const TextError& e);
};

// Quotes a text as debug forms show texts: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

}  // namespace ostrel::agent
