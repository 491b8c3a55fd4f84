#include "ostrel/platform/data_protection.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "ostrel/platform/private_files.hpp"

namespace ostrel::platform {
namespace {

constexpr std::size_t kMax = 4096;
constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
constexpr std::array<std::uint8_t, 4> kMagic = {'O', 'D', 'P', 0x01};
constexpr const char* kKeyFile = "user.key";

using Key = std::array<std::uint8_t, kKeyLen>;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

std::string associated_data() {
  return "ostrel-data-protection-v1 uid=" + std::to_string(::geteuid());
}

void wipe(void* p, std::size_t n) {
  OPENSSL_cleanse(p, n);
}

// Reads the key file; errno-style code on failure.
int read_key(const std::filesystem::path& file, Key& key) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    return errno;
  }
  if (auto ok = check_private_acl_plain(file.parent_path(), true); !ok) {
    return EACCES;
  }
  if (auto ok = check_private_acl_plain(file, false); !ok) {
    return ok.error().kind == NativeError::Kind::PrivateIo ? ok.error().code : EACCES;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  std::array<std::uint8_t, kKeyLen + 1> buf{};
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != kKeyLen) {
    wipe(buf.data(), buf.size());
    return EBADMSG;
  }
  std::copy(buf.begin(), buf.begin() + kKeyLen, key.begin());
  wipe(buf.data(), buf.size());
  return 0;
}

// Creates the key folder and key file when missing. The key is written to a
// temporary name, flushed, and linked into place, so that two processes
// racing to create it end up with the same key.
int create_key(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!dir.parent_path().empty()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return errno;
    }
    if (auto made = create_private_dir(dir); !made && ::lstat(dir.c_str(), &st) != 0) {
      return EACCES;
    }
  }
  if (auto ok = check_private_acl_plain(dir, true); !ok) {
    return EACCES;
  }
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return EIO;
  }
  const std::filesystem::path tmp =
      dir / ("." + std::string(kKeyFile) + "." + std::to_string(::getpid()) + ".tmp");
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    wipe(key.data(), key.size());
    return errno;
  }
  std::size_t done = 0;
  int err = 0;
  while (done < key.size()) {
    const ssize_t n = ::write(fd, key.data() + done, key.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  wipe(key.data(), key.size());
  if (err == 0 && ::fsync(fd) != 0) {
    err = errno;
  }
  ::close(fd);
  if (err == 0 && ::link(tmp.c_str(), (dir / kKeyFile).c_str()) != 0 && errno != EEXIST) {
    err = errno;
  }
  ::unlink(tmp.c_str());
  if (err == 0) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return err;
}

int seal(const Key& key, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  std::array<std::uint8_t, kNonceLen> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return EIO;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  const std::string aad = associated_data();
  out.assign(kMagic.begin(), kMagic.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  const std::size_t head = out.size();
  out.resize(head + in.size() + kTagLen);
  int len = 0;
  int total = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                        reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, kMagic.data(), static_cast<int>(kMagic.size())) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + head, &len, in.data(),
                        static_cast<int>(in.size())) != 1) {
    return EIO;
  }
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + head + total, &len) != 1) {
    return EIO;
  }
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen),
                          out.data() + head + static_cast<std::size_t>(total)) != 1) {
    return EIO;
  }
  return 0;
}

int open_sealed(const Key& key, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  if (in.size() < kMagic.size() + kNonceLen + kTagLen ||
      !std::equal(kMagic.begin(), kMagic.end(), in.begin())) {
    return EBADMSG;
  }
  const std::uint8_t* nonce = in.data() + kMagic.size();
  const std::uint8_t* body = nonce + kNonceLen;
  const std::size_t body_len = in.size() - kMagic.size() - kNonceLen - kTagLen;
  std::array<std::uint8_t, kTagLen> tag{};
  std::copy(body + body_len, body + body_len + kTagLen, tag.begin());
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  const std::string aad = associated_data();
  out.resize(body_len);
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                        reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, kMagic.data(), static_cast<int>(kMagic.size())) !=
          1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, body, static_cast<int>(body_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) !=
          1) {
    wipe(out.data(), out.size());
    out.clear();
    return EIO;
  }
  int fin = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1) {
    wipe(out.data(), out.size());
    out.clear();
    return EBADMSG;
  }
  return 0;
}

}  // namespace

std::filesystem::path data_protection_key_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "ostrel-keys";
  }
  const char* home = std::getenv("HOME");
  std::string home_text = home != nullptr ? home : "";
  if (home_text.empty() || home_text[0] != '/') {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
      home_text = pw->pw_dir;
    }
  }
  if (home_text.empty() || home_text[0] != '/') {
    return {};
  }
  return std::filesystem::path(home_text) / ".config" / "ostrel-keys";
}

expected<std::vector<std::uint8_t>, NativeError> dpapi_transform_in(
    const std::filesystem::path& key_dir, std::span<const std::uint8_t> bytes, bool decrypt) {
  if (bytes.empty() || bytes.size() > kMax) {
    return make_unexpected(NativeError::private_check("win_dpapi_input"));
  }
  const std::string_view phase = decrypt ? "win_dpapi_decrypt" : "win_dpapi_encrypt";
  if (key_dir.empty() || !key_dir.is_absolute()) {
    return make_unexpected(NativeError::api_errno(phase, ENOENT));
  }
  Key key{};
  int err = read_key(key_dir / kKeyFile, key);
  if (err == ENOENT && !decrypt) {
    err = create_key(key_dir);
    if (err == 0) {
      err = read_key(key_dir / kKeyFile, key);
    }
  }
  if (err != 0) {
    wipe(key.data(), key.size());
    return make_unexpected(NativeError::api_errno(phase, err));
  }
  std::vector<std::uint8_t> out;
  err = decrypt ? open_sealed(key, bytes, out) : seal(key, bytes, out);
  wipe(key.data(), key.size());
  if (err != 0) {
    return make_unexpected(NativeError::api_errno(phase, err));
  }
  if (out.empty() || out.size() > kMax) {
    wipe(out.data(), out.size());
    return make_unexpected(NativeError::private_check("win_dpapi_output"));
  }
  return out;
}

expected<std::vector<std::uint8_t>, NativeError> dpapi_transform(
    std::span<const std::uint8_t> bytes, bool decrypt) {
  return dpapi_transform_in(data_protection_key_dir(), bytes, decrypt);
}

}  // namespace ostrel::platform
