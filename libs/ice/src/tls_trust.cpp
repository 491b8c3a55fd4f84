// Root certificates for TURN over TLS and the client context built on them.

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tls_config.hpp"

namespace ostrel::ice {

namespace {

// A system bundle larger than this is not read (Debian's is about 200 KB).
constexpr std::uintmax_t kMaxSystemBundleBytes = 16 * 1024 * 1024;

// X509_STORE_free drops one reference, so a Store may own a store only until release() passes that
// reference on.
struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using Store = std::unique_ptr<X509_STORE, StoreDeleter>;

// The mode changes only the section limit and the handling of sections that are not certificates.
// A certificate that cannot be parsed or added ends the read with Tls in both modes.
enum class PemMode : std::uint8_t {
  Bundle,  // the operator's file: certificates only, at most 64 sections
  System,  // the system's files: other sections are skipped
};

// Adds every certificate of the PEM text to the store; the count of
// certificates added, or the failure.
expected<std::size_t, IceCode> add_pem(X509_STORE* store, std::span<const std::uint8_t> pem,
                                       PemMode mode) {
  // The error queue belongs to the thread and may hold entries of earlier calls. It is emptied so
  // that the peek after a failed read sees only what this read left.
  ERR_clear_error();
  // The BIO reads the bytes in place, so pem has to outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) {
    return make_unexpected(IceCode::Tls);
  }
  std::size_t sections = 0;
  std::size_t added = 0;
  IceCode failure = IceCode::None;
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // The end of the text is also reported as a failed read, with the reason "no start line". That
    // one reason ends the loop normally; any other means a damaged section.
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
      const unsigned long e = ERR_peek_last_error();
      if (ERR_GET_LIB(e) != ERR_LIB_PEM || ERR_GET_REASON(e) != PEM_R_NO_START_LINE) {
        failure = IceCode::Tls;  // a section that cannot be read
      }
      break;
    }
    const bool certificate = std::strcmp(name, PEM_STRING_X509) == 0;
    // The count is compared before the section is used, so exactly kMaxTrustCertificates sections
    // pass and the next one gives Resources.
    if (mode == PemMode::Bundle && sections == kMaxTrustCertificates) {
      failure = IceCode::Resources;
    } else if (!certificate) {
      failure = mode == PemMode::Bundle ? IceCode::Tls : IceCode::None;
    } else {
      const unsigned char* p = data;
      X509* cert = d2i_X509(nullptr, &p, length);
      // d2i_X509 moves p past what it parsed. If p stops short of data + length, bytes follow the
      // certificate inside its section, and it is refused.
      if (!cert || p != data + length || X509_STORE_add_cert(store, cert) != 1) {
        failure = IceCode::Tls;
      } else {
        ++added;
      }
      // The store takes its own reference when it adds a certificate, so ours is released on
      // success and failure alike; X509_free ignores null.
      X509_free(cert);
    }
    ++sections;
    // The three buffers are allocated by the library for each section, and are freed before the
    // failure test so that the early exit does not leak them.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (failure != IceCode::None) {
      break;
    }
  }
  BIO_free(bio);
  // Even a good read leaves the "no start line" entry behind. Left in the queue, it could be
  // mistaken for the error of a later TLS call on this thread.
  ERR_clear_error();
  if (failure != IceCode::None) {
    return make_unexpected(failure);
  }
  // Zero is a success here: a text without certificates is only noticed when build_turn_tls_config
  // finds the store empty.
  return added;
}

expected<std::vector<std::uint8_t>, IceCode> read_whole(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // The size is tested before anything is read, so an oversized file costs no memory.
  if (ec || size > kMaxSystemBundleBytes) {
    return make_unexpected(IceCode::Tls);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return make_unexpected(IceCode::Tls);
  }
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) {
    return make_unexpected(IceCode::Tls);
  }
  return bytes;
}

expected<std::size_t, IceCode> add_file(X509_STORE* store, const std::filesystem::path& path) {
  auto bytes = read_whole(path);
  if (!bytes) {
    return make_unexpected(bytes.error());
  }
  return add_pem(store, *bytes, PemMode::System);
}

// Every regular file of the folders (a colon-separated list, as the TLS
// library reads SSL_CERT_DIR).
expected<std::size_t, IceCode> add_folders(X509_STORE* store, std::string_view list) {
  std::size_t added = 0;
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string folder(list.substr(0, colon));
    // With "/a::/b" the passes see "/a", an empty name that is skipped, and "/b". Without a colon
    // the whole rest is the folder and the list becomes empty, which ends the loop.
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    if (folder.empty()) {
      continue;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
      return make_unexpected(IceCode::Tls);
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : it) {
      std::error_code type_ec;
      // Symbolic links are followed, so a link to a certificate file counts. An entry whose type
      // cannot be read is left out rather than failing the load.
      if (entry.is_regular_file(type_ec)) {
        files.push_back(entry.path());
      }
    }
    // Directory order is unspecified; sorting makes the order of loading, and so the first failure
    // reported, repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      auto n = add_file(store, file);
      if (!n) {
        return make_unexpected(n.error());
      }
      added += *n;
    }
  }
  return added;
}

}  // namespace

expected<TlsConfigPtr, IceCode> build_turn_tls_config(X509_STORE* raw_store) {
  // Ownership is taken before any check, so each early return frees the store and callers must not
  // touch it after the call.
  Store store(raw_store);
  if (!store) {
    return make_unexpected(IceCode::Tls);
  }
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
  // A store without entries could verify no server, so it fails here instead of at the first
  // handshake.
  if (!objects || sk_X509_OBJECT_num(objects) == 0) {
    return make_unexpected(IceCode::Tls);
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    return make_unexpected(IceCode::Tls);
  }
  auto config = std::make_shared<TlsClientConfig>(ctx);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    return make_unexpected(IceCode::Tls);
  }
  // The context takes over the store's reference, hence release() and not get(); keeping it in the
  // Store as well would free it twice.
  SSL_CTX_set_cert_store(ctx, store.release());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A write may finish with only part of the data taken, and a retry may pass the same bytes from
  // another address, as happens when an output buffer is reallocated.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  return TlsConfigPtr(std::move(config));
}

expected<TlsConfigPtr, IceCode> load_pem_roots(std::span<const std::uint8_t> pem) {
  // Size problems give Resources, while unreadable content gives Tls from add_pem.
  if (pem.empty() || pem.size() > kMaxTrustFileBytes) {
    return make_unexpected(IceCode::Resources);
  }
  Store store(X509_STORE_new());
  if (!store) {
    return make_unexpected(IceCode::Tls);
  }
  auto added = add_pem(store.get(), pem, PemMode::Bundle);
  if (!added) {
    return make_unexpected(added.error());
  }
  return build_turn_tls_config(store.release());
}

expected<TlsConfigPtr, IceCode> load_system_roots() {
  Store store(X509_STORE_new());
  if (!store) {
    return make_unexpected(IceCode::Tls);
  }
  const char* file = std::getenv(X509_get_default_cert_file_env());
  const char* dir = std::getenv(X509_get_default_cert_dir_env());
  // One variable is enough to switch the built-in locations off. If both are set, the certificates
  // of both end up in the store.
  if (file || dir) {
    if (file) {
      if (auto n = add_file(store.get(), file); !n) {
        return make_unexpected(n.error());
      }
    }
    if (dir) {
      if (auto n = add_folders(store.get(), dir); !n) {
        return make_unexpected(n.error());
      }
    }
  } else {
    std::error_code ec;
    const std::filesystem::path bundle = X509_get_default_cert_file();
    // The default folder is used only when the default file is not found; a file that exists but
    // cannot be loaded is an error, with no fallback.
    if (std::filesystem::exists(bundle, ec)) {
      if (auto n = add_file(store.get(), bundle); !n) {
        return make_unexpected(n.error());
      }
    } else if (auto n = add_folders(store.get(), X509_get_default_cert_dir()); !n) {
      return make_unexpected(n.error());
    }
  }
  return build_turn_tls_config(store.release());
}

std::size_t trusted_root_count(const TlsClientConfig& config) {
  X509_STORE* store = SSL_CTX_get_cert_store(config.ctx);
  STACK_OF(X509_OBJECT)* objects = store ? X509_STORE_get0_objects(store) : nullptr;
  return objects ? static_cast<std::size_t>(sk_X509_OBJECT_num(objects)) : 0;
}

}  // namespace ostrel::ice
