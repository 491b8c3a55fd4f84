#include "ostrel/platform/registry_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/platform/data_folder.hpp"

namespace ostrel::platform {
namespace json = base::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxDocument = 1 << 20;

json::Value::Member* find_member(json::Value& object, std::string_view name) {
  auto* members = object.as_object();
  if (members == nullptr) {
    return nullptr;
  }
  for (auto& m : *members) {
    if (base::ascii_iequal(m.name, name)) {
      return &m;
    }
  }
  return nullptr;
}

json::Value load_document(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return json::Value::object();
  }
  std::ostringstream text;
  text << in.rdbuf();
  json::Limits limits;
  limits.max_bytes = kMaxDocument;
  auto parsed = json::parse(std::move(text).str(), limits);
  if (!parsed || !parsed->is_object()) {
    return json::Value::object();
  }
  return std::move(*parsed);
}

std::optional<RegistryValue> decode(const json::Value& v) {
  const auto* type = v.find("type");
  const auto* data = v.find("data");
  if (type == nullptr || data == nullptr || !type->is_string()) {
    return std::nullopt;
  }
  if (*type->as_string() == "dword") {
    if (auto n = data->as_u64(); n && *n <= 0xFFFFFFFFu) {
      return RegistryValue::of_dword(static_cast<std::uint32_t>(*n));
    }
    return std::nullopt;
  }
  if (*type->as_string() == "sz" && data->is_string()) {
    return RegistryValue::of_string(*data->as_string());
  }
  return std::nullopt;
}

class FileLock {
 public:
  explicit FileLock(const fs::path& file) {
    fs::path lock = file;
    lock += ".lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

expected<void, RegistryError> store_document(const fs::path& file, const json::Value& doc) {
  auto text = json::write(doc);
  if (!text) {
    return make_unexpected(RegistryError{std::string(json::to_string(text.error()))});
  }
  fs::path tmp = file;
  tmp += ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return make_unexpected(RegistryError{std::strerror(errno)});
  }
  std::size_t done = 0;
  int err = 0;
  while (done < text->size()) {
    const ssize_t n = ::write(fd, text->data() + done, text->size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) {
    err = errno;
  }
  ::close(fd);
  if (err == 0 && ::rename(tmp.c_str(), file.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    ::unlink(tmp.c_str());
    return make_unexpected(RegistryError{std::strerror(err)});
  }
  return {};
}

template <class F>
expected<void, RegistryError> modify(const fs::path& file, F&& fn) {
  if (file.empty()) {
    return make_unexpected(RegistryError{"no configuration folder"});
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  FileLock lock(file);
  if (!lock.held()) {
    return make_unexpected(RegistryError{"registry store lock failed"});
  }
  json::Value doc = load_document(file);
  if (!fn(doc)) {
    return {};
  }
  return store_document(file, doc);
}

}  // namespace

RegistryStore RegistryStore::current_user() {
  auto config = user_config_dir();
  return RegistryStore(config ? *config / "ostrel" / "registry.json" : fs::path());
}

std::optional<RegistryValue> RegistryStore::get(std::string_view key, std::string_view name) const {
  if (file_.empty()) {
    return std::nullopt;
  }
  json::Value doc = load_document(file_);
  auto* k = find_member(doc, key);
  if (k == nullptr) {
    return std::nullopt;
  }
  auto* v = find_member(k->value, name);
  if (v == nullptr) {
    return std::nullopt;
  }
  return decode(v->value);
}

std::optional<std::uint32_t> RegistryStore::get_dword(std::string_view key,
                                                      std::string_view name) const {
  auto v = get(key, name);
  if (v && v->type == RegistryValue::Type::Dword) {
    return v->dword;
  }
  return std::nullopt;
}

std::optional<std::string> RegistryStore::get_string(std::string_view key,
                                                     std::string_view name) const {
  auto v = get(key, name);
  if (v && v->type == RegistryValue::Type::String) {
    return v->text;
  }
  return std::nullopt;
}

expected<void, RegistryError> RegistryStore::set(std::string_view key, std::string_view name,
                                                 const RegistryValue& value) {
  json::Value encoded = json::Value::object();
  if (value.type == RegistryValue::Type::Dword) {
    encoded.set("type", json::Value::string("dword"));
    encoded.set("data", json::Value::integer(std::uint64_t{value.dword}));
  } else {
    encoded.set("type", json::Value::string("sz"));
    encoded.set("data", json::Value::string(value.text));
  }
  return modify(file_, [&](json::Value& doc) {
    auto* k = find_member(doc, key);
    if (k == nullptr || !k->value.is_object()) {
      if (k != nullptr) {
        k->value = json::Value::object();
      } else {
        doc.set(key, json::Value::object());
        k = find_member(doc, key);
      }
    }
    if (auto* v = find_member(k->value, name)) {
      v->value = encoded;
    } else {
      k->value.set(name, encoded);
    }
    return true;
  });
}

expected<void, RegistryError> RegistryStore::remove(std::string_view key, std::string_view name) {
  return modify(file_, [&](json::Value& doc) {
    auto* k = find_member(doc, key);
    if (k == nullptr || find_member(k->value, name) == nullptr) {
      return false;
    }
    auto* members = k->value.as_object();
    std::erase_if(*members,
                  [&](const json::Value::Member& m) { return base::ascii_iequal(m.name, name); });
    return true;
  });
}

expected<void, RegistryError> RegistryStore::remove_key(std::string_view key) {
  const auto below = [&](std::string_view name) {
    if (base::ascii_iequal(name, key)) {
      return true;
    }
    return name.size() > key.size() && name[key.size()] == '\\' &&
           base::ascii_iequal(name.substr(0, key.size()), key);
  };
  return modify(file_, [&](json::Value& doc) {
    auto* members = doc.as_object();
    if (members == nullptr) {
      return false;
    }
    const auto before = members->size();
    std::erase_if(*members, [&](const json::Value::Member& m) { return below(m.name); });
    return members->size() != before;
  });
}

}  // namespace ostrel::platform
