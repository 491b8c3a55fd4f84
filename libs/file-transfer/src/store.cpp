/*
 * Serves one folder over request and response frames: it lists entries, sends files and receives
 * new ones, within limits on operations, file size and total bytes. TransferStore forwards to
 * Impl, whose handle() drops a stale operation, parses the frame and passes it to on_data or an
 * on_request overload. At most one get or put is held at a time; a get advances by Ack, a put by
 * data frames and then Finish. Permission is checked against the clock again around the file
 * steps, and an error reply to a parsed frame ends the held operation.
 */
#include "ostrel/file-transfer/store.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "ostrel/base/crypto.hpp"
#include "ostrel/file-protocol/v1/frames.hpp"
#include "ostrel/file-transfer/disk.hpp"
#include "ostrel/file-transfer/removal.hpp"
#include "store_files.hpp"

namespace ostrel::file_transfer {
namespace {

namespace v1 = file_protocol::v1;
namespace rq = v1::request;
namespace rs = v1::response;
using file_protocol::Bytes;
using platform::Folder;
using platform::IoKind;
using Dir = PermissionDirection;

struct GetOperation {
  std::uint64_t id = 0;
  platform::File file;
  std::uint64_t size = 0;
  // The bytes before this offset have been read and fed to sha, so chunks must be read in order,
  // without gaps or repeats.
  std::uint64_t sent = 0;
  std::unique_ptr<base::Sha256> sha = std::make_unique<base::Sha256>();
};

// An upload in its staging folder; whatever it left goes when it does.
class PutUpload {
 public:
  PutUpload() = default;
  // The destructor deletes the staging folder, so two objects must not share one. Deleting the
  // copies also leaves no moves, which is why Operation holds the upload by pointer.
  PutUpload(const PutUpload&) = delete;
  PutUpload& operator=(const PutUpload&) = delete;
  ~PutUpload() { discard(); }

  std::uint64_t id = 0;
  std::uint64_t size = 0;
  std::uint64_t written = 0;
  base::Sha256 sha;
  Folder parent;
  std::string final_name;
  std::string staging_name;
  std::optional<Folder> staging;
  std::optional<platform::File> data;
  SharedPermission permission;

  // The order matters: the data file is closed before it is removed, and the staging folder is
  // released before its tree is deleted through parent. Each step is guarded and then cleared, so
  // a second call, such as the destructor's after Finish, does nothing. A committed file survives
  // because its final name is a separate hard link.
  void discard() {
    if (data) {
      data->close();
      data.reset();
    }
    if (staging) {
      (void)remove_file_with_retry(*staging, kPartDataFile);
      staging.reset();
    }
    if (parent.is_open() && !staging_name.empty()) {
      (void)remove_tree_with_retry(parent, staging_name);
    }
    staging_name.clear();
    parent = Folder();
    permission.reset();
  }
};

// First in the variant, so a new Impl starts with no operation.
struct Idle {};
using Operation = std::variant<Idle, GetOperation, std::unique_ptr<PutUpload>>;

struct Split {
  std::string parent;
  std::string file;
};
// "a/b/c.txt" gives "a/b" and "c.txt", while "c.txt" gives "." and "c.txt". begin_put takes "." to
// mean the root itself.
Split split_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return {".", std::string(path)};
  }
  std::string parent(path.substr(0, slash));
  return {parent.empty() ? "." : parent, std::string(path.substr(slash + 1))};
}

}  // namespace

expected<void, FileCode> validate_files_limits(const StoreLimits& l) {
  using namespace std::chrono;
  // The bounds are inclusive. The session budget must be at least max_file_bytes, so that one file
  // of the largest size fits.
  if (!l.root.is_absolute() || l.max_operations < 1 || l.max_operations > kMaxStoreOperations ||
      l.max_file_bytes < 1 || l.max_file_bytes > kMaxStoreFileBytes ||
      l.session_bytes < l.max_file_bytes || l.session_bytes > kMaxStoreSessionBytes ||
      l.idle_timeout < seconds(1) || l.idle_timeout > seconds(120)) {
    return make_unexpected(FileCode::Limit);
  }
  return {};
}

struct TransferStore::Impl {
  Operation operation;
  std::filesystem::path root;
  std::chrono::nanoseconds idle_timeout{};
  std::uint64_t max_file_bytes = 0;
  std::uint64_t session_bytes = 0;
  std::uint32_t max_operations = 0;
  SharedPermission permission;
  Folder root_dir;
  base::MonoTime last_activity;
  std::uint64_t chunk_bytes = kMaxStoreChunk;
  // The highest id admitted so far. Ids must keep growing, and as this starts at 0, id 0 is
  // refused.
  std::uint64_t last_id = 0;
  // Declared sizes of the gets and puts started. Nothing is given back when one fails or is
  // cancelled.
  std::uint64_t bytes_used = 0;
  std::uint32_t operations = 0;
  SharedClock clock;
  base::Random* random = nullptr;

  // An empty result means allowed; otherwise it holds the code to reply with.
  std::optional<FileCode> verdict(const SharedPermission& p, Dir d) const {
    return store_verdict(*p, d, *clock);
  }
  std::optional<FileCode> verdict(Dir d) const { return verdict(permission, d); }
  ReadCheck read_check() const {
    // The check captures this, so it must not outlive the Impl; list and get use it only during
    // the call.
    return [this] { return verdict(Dir::Read); };
  }
  bool idle() const { return std::holds_alternative<Idle>(operation); }

  // Assigning Idle destroys what was held, and for a put that removes its staging folder.
  void abort() { operation = Idle{}; }

  // Ends the held operation when its direction is no longer permitted or when idle_timeout has
  // passed since the last frame that parsed. Reaching the timeout exactly counts as expired.
  void expire() {
    if (const auto* get = std::get_if<GetOperation>(&operation); get != nullptr) {
      if (verdict(Dir::Read)) {
        abort();
        return;
      }
    } else if (std::holds_alternative<std::unique_ptr<PutUpload>>(operation)) {
      if (verdict(Dir::Write)) {
        abort();
        return;
      }
    }
    if (clock->mono_now() - last_activity >= idle_timeout) {
      abort();
    }
  }

  static expected<Bytes, FileCode> response(const v1::Response& r) {
    if (auto frame = v1::encode_file_response_frame(r)) {
      return std::move(*frame);
    }
    return make_unexpected(FileCode::Limit);
  }

  expected<Bytes, FileCode> on_data(const v1::FileDataFrame& f) {
    auto* held = std::get_if<std::unique_ptr<PutUpload>>(&operation);
    if (held == nullptr || (*held)->id != f.id) {
      return make_unexpected(FileCode::Invalid);
    }
    PutUpload& put = **held;
    if (auto refused = verdict(put.permission, Dir::Write)) {
      return make_unexpected(*refused);
    }
    // Data must continue exactly where the last write ended. As written never exceeds size, the
    // subtraction can't wrap once the offsets match: with size 10 and written 8, a payload of 3 is
    // refused because only 2 bytes remain.
    if (f.offset != put.written || put.size - f.offset < f.payload.size() || !put.data) {
      return make_unexpected(FileCode::Invalid);
    }
    if (auto w = put.data->write_all(f.payload); !w) {
      return make_unexpected(code_for_io_error(w.error()));
    }
    // Hash and count advance only after the write succeeded, so they describe the same bytes.
    put.sha.update(f.payload);
    put.written += f.payload.size();
    // Permission may have ended during the write. The refusal makes handle() drop the upload along
    // with the bytes just written.
    if (auto refused = verdict(put.permission, Dir::Write)) {
      return make_unexpected(*refused);
    }
    return response(rs::Ack{f.id, put.written});
  }

  // The three checks of list, get and put, then the id and the count taken.
  std::optional<FileCode> admit(std::uint64_t id) {
    // The id and the count are taken only after all three checks pass, so a request refused here
    // uses up neither. One that fails later has used both.
    if (operations >= max_operations) {
      return FileCode::Limit;
    }
    if (id <= last_id) {
      return FileCode::Invalid;
    }
    if (!idle()) {
      return FileCode::Busy;
    }
    last_id = id;
    ++operations;
    return std::nullopt;
  }

  bool within_budget(std::uint64_t size) const {
    // Subtracting avoids the overflow that adding size to bytes_used could cause, and bytes_used
    // never exceeds session_bytes because each charge passes this test first. With a budget of 100
    // and 70 used, a size of 40 fails against 30.
    return size <= max_file_bytes && size <= session_bytes - bytes_used;
  }

  expected<Bytes, FileCode> on_request(rq::List& r) {
    // A list is answered at once and leaves the operation idle, but it still takes an id and
    // counts towards max_operations.
    if (auto refused = admit(r.id)) {
      return make_unexpected(*refused);
    }
    auto kept = list_store_entries(root_dir, r.path, r.after, read_check());
    if (!kept) {
      return make_unexpected(kept.error());
    }
    std::string next;
    // More entries than kMaxStoreListing means the listing goes on. next then names the last entry
    // sent, and stays empty when everything fitted.
    if (kept->size() > kMaxStoreListing) {
      kept->resize(kMaxStoreListing);
      next = kept->back().name;
    }
    return response(rs::Listed{r.id, std::move(*kept), std::move(next)});
  }

  expected<Bytes, FileCode> on_request(rq::Get& r) {
    if (auto refused = admit(r.id)) {
      return make_unexpected(*refused);
    }
    auto opened = open_store_file(root_dir, r.path, max_file_bytes, read_check());
    if (!opened) {
      return make_unexpected(opened.error());
    }
    if (!within_budget(opened->size)) {
      return make_unexpected(FileCode::Limit);
    }
    // The whole size is charged at the start, so a get that is cancelled early costs as much as a
    // complete one.
    bytes_used += opened->size;
    GetOperation get;
    get.id = r.id;
    get.file = std::move(opened->file);
    get.size = opened->size;
    operation = std::move(get);
    // Begin carries the size but no data. The client's Ack at offset 0 asks for the first chunk.
    return response(rs::Begin{r.id, std::get<GetOperation>(operation).size});
  }

  expected<Bytes, FileCode> on_request(rq::Put& r) {
    if (auto refused = admit(r.id)) {
      return make_unexpected(*refused);
    }
    if (auto refused = verdict(Dir::Write)) {
      return make_unexpected(*refused);
    }
    if (!within_budget(r.size)) {
      return make_unexpected(FileCode::Limit);
    }
    // Charged before begin_put, so an upload that can't be started still uses its share of the
    // budget.
    bytes_used += r.size;
    auto put = begin_put(r.id, r.path, r.size);
    if (!put) {
      return make_unexpected(put.error());
    }
    operation = std::move(*put);
    return response(rs::Ack{r.id, 0});
  }

  expected<std::unique_ptr<PutUpload>, FileCode> begin_put(std::uint64_t id, std::string_view path,
                                                           std::uint64_t size) {
    if (auto refused = verdict(Dir::Write)) {
      return make_unexpected(*refused);
    }
    const Split split = split_path(path);
    auto parent = split.parent == "." ? root_dir.duplicate() : root_dir.open_folder(split.parent);
    if (!parent) {
      return make_unexpected(code_for_io_error(parent.error()));
    }
    // An early answer before any data is sent. The name could still be taken during the upload, so
    // the hard link in commit has the last word.
    if (auto st = parent->stat(split.file); st) {
      return make_unexpected(FileCode::Exists);
    } else if (st.error().kind != IoKind::NotFound) {
      return make_unexpected(code_for_io_error(st.error()));
    }
    // The 16 random bytes become 32 hex digits after the prefix, so uploads into the same folder
    // get different staging names.
    std::array<std::uint8_t, 16> bytes{};
    if (!random->fill(bytes)) {
      return make_unexpected(FileCode::Io);
    }
    const std::string staging_name = std::string(kPartFolderPrefix) + hex_lower(bytes);
    if (auto made = parent->create_folder(staging_name); !made) {
      return make_unexpected(code_for_io_error(made.error()));
    }
    (void)platform::set_hidden_attribute(split.parent == "." ? root / staging_name
                                                             : root / split.parent / staging_name);
    auto staging = parent->open_folder(staging_name);
    // No PutUpload owns the staging folder yet, so a failure here has to remove it by hand.
    if (!staging) {
      (void)parent->remove_tree(staging_name);
      return make_unexpected(code_for_io_error(staging.error()));
    }
    // Once parent and staging_name are set below, the upload owns the folder, and each later
    // return with an error cleans up through its destructor.
    auto put = std::make_unique<PutUpload>();
    put->id = id;
    put->size = size;
    put->parent = std::move(*parent);
    put->final_name = split.file;
    put->staging_name = staging_name;
    put->staging = std::move(*staging);
    put->permission = permission;
    if (auto refused = verdict(Dir::Write)) {
      return make_unexpected(*refused);  // the put discards itself
    }
    auto data = put->staging->open_file(
        kPartDataFile, {platform::Access::Write, platform::Creation::CreateNew, false});
    if (!data) {
      return make_unexpected(code_for_io_error(data.error()));
    }
    // Set last: on_data and commit refuse an upload that has no open data file.
    put->data = std::move(*data);
    return put;
  }

  expected<Bytes, FileCode> on_request(rq::Finish& r) {
    // The operation is taken out before any check, so a Finish ends whatever was held, even when
    // its id doesn't match. A put left in taken is discarded on return.
    Operation taken = std::exchange(operation, Idle{});
    auto* held = std::get_if<std::unique_ptr<PutUpload>>(&taken);
    if (held == nullptr || (*held)->id != r.id) {
      return make_unexpected(FileCode::Invalid);
    }
    PutUpload& put = **held;
    auto digest = commit(put, r.sha256);
    // Runs whether or not commit succeeded, so the staging folder is cleaned up before the reply
    // is built.
    put.discard();
    if (!digest) {
      return make_unexpected(digest.error());
    }
    return response(rs::Complete{r.id, put.size, std::move(*digest)});
  }

  // Publishes the upload: the length and hash are checked, the data is flushed and closed, and
  // only then is the file linked under its final name. Until that last step nothing is visible
  // under the final name, and a failure at any point leaves only the staging folder for discard()
  // to remove.
  expected<std::string, FileCode> commit(PutUpload& put, std::string_view sha256) {
    if (auto refused = verdict(put.permission, Dir::Write)) {
      return make_unexpected(*refused);
    }
    const std::string digest = hex_lower(put.sha.finish());
    if (put.written != put.size || digest != sha256) {
      return make_unexpected(FileCode::Integrity);
    }
    if (!put.data) {
      return make_unexpected(FileCode::Invalid);
    }
    if (auto f = put.data->flush(); !f) {
      return make_unexpected(code_for_io_error(f.error()));
    }
    put.data->close();
    put.data.reset();
    // Flushing can take a while, so permission is checked once more right before the file appears.
    if (auto refused = verdict(put.permission, Dir::Write)) {
      return make_unexpected(*refused);
    }
    if (auto linked = put.staging->hard_link(kPartDataFile, put.parent, put.final_name); !linked) {
      return make_unexpected(code_for_io_error(linked.error()));
    }
    return digest;
  }

  expected<Bytes, FileCode> on_request(rq::Ack& r) {
    auto* get = std::get_if<GetOperation>(&operation);
    // An Ack confirms everything sent so far and asks for the next chunk, so its offset must equal
    // sent. Repeating or skipping an offset is an error and ends the get.
    if (get == nullptr || get->id != r.id || get->sent != r.offset) {
      return make_unexpected(FileCode::Invalid);
    }
    if (r.offset == get->size) {
      // Tries to read one byte past the size announced in Begin. Getting a byte means the file
      // grew during the transfer, so the result would not be the whole file.
      std::uint8_t extra = 0;
      auto n = get->file.read_at(std::span<std::uint8_t>(&extra, 1), get->size);
      if (!n) {
        return make_unexpected(code_for_io_error(n.error()));
      }
      if (*n > 0) {
        return make_unexpected(FileCode::Integrity);  // the file grew
      }
      const std::string digest = hex_lower(get->sha->finish());
      // Copied first because abort() destroys the operation that get points to.
      const std::uint64_t size = get->size;
      abort();
      return response(rs::Complete{r.id, size, digest});
    }
    // With chunks of C bytes, a file of 2C + 5 goes out as C, C and 5 bytes at offsets 0, C and
    // 2C; the Ack at 2C + 5 then brings Complete. An empty file completes on its first Ack.
    const std::uint64_t n = std::min(chunk_bytes, get->size - r.offset);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    if (auto read = get->file.read_exact_at(bytes, r.offset); !read) {
      return make_unexpected(code_for_io_error(read.error()));
    }
    get->sha->update(bytes);
    get->sent += n;
    // Checked after the read and before the bytes are handed out, so a chunk read while permission
    // ended is not sent.
    if (auto refused = verdict(Dir::Read)) {
      return make_unexpected(*refused);
    }
    if (auto frame = v1::encode_data_frame(r.id, r.offset, bytes)) {
      return std::move(*frame);
    }
    return make_unexpected(FileCode::Invalid);
  }

  expected<Bytes, FileCode> on_request(rq::Cancel& r) {
    // Compared with the last admitted id, not with the held operation, so cancelling one that has
    // already completed is still confirmed.
    if (r.id != last_id) {
      return make_unexpected(FileCode::Invalid);
    }
    abort();
    return response(rs::Cancelled{r.id});
  }

  expected<Bytes, FileCode> handle(std::span<const std::uint8_t> frame) {
    // Runs before parsing, so a frame that comes after the timeout can't revive the old operation.
    expire();
    std::uint64_t error_id = 0;
    expected<Bytes, FileCode> reply = make_unexpected(FileCode::Invalid);
    // The second byte tells data frames from control frames. The size test keeps a shorter frame
    // from being indexed there.
    if (frame.size() > 1 && frame[1] == v1::kDataKind) {
      auto parsed = v1::parse_data_frame(frame);
      // A frame that doesn't parse has no id to answer, so the caller gets the error directly. The
      // held operation and last_activity are left as they were.
      if (!parsed) {
        return make_unexpected(FileCode::Invalid);
      }
      last_activity = clock->mono_now();
      error_id = parsed->id;
      reply = on_data(*parsed);
    } else {
      auto parsed = v1::parse_control_frame(frame);
      if (!parsed) {
        return make_unexpected(FileCode::Invalid);
      }
      last_activity = clock->mono_now();
      error_id = std::visit([](const auto& r) { return r.id; }, *parsed);
      reply = std::visit([this](auto& r) { return on_request(r); }, *parsed);
    }
    if (reply) {
      return reply;
    }
    // Any refused request ends the held operation, Busy included: a get sent during a put is
    // refused and the put is dropped.
    abort();
    if (auto frame_out = v1::encode_file_response_frame(rs::Error{error_id, reply.error()})) {
      return std::move(*frame_out);
    }
    return make_unexpected(FileCode::Limit);
  }
};

TransferStore::TransferStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because destroying or replacing the unique_ptr needs the complete Impl. A
// moved-from store has no Impl, so its other methods must not be called.
TransferStore::~TransferStore() = default;
TransferStore::TransferStore(TransferStore&&) noexcept = default;
TransferStore& TransferStore::operator=(TransferStore&&) noexcept = default;

expected<TransferStore, FileCode> TransferStore::open(const StoreLimits& limits,
                                                      SharedPermission permission,
                                                      StoreOptions options) {
  if (auto valid = validate_files_limits(limits); !valid) {
    return make_unexpected(valid.error());
  }
  if (!permission) {
    return make_unexpected(FileCode::Denied);
  }
  auto impl = std::make_unique<Impl>();
  // Clock and permission must be in place before the first verdict, which dereferences both.
  impl->clock = options.clock ? std::move(options.clock) : system_shared_clock();
  impl->random = options.random != nullptr ? options.random : &base::system_random();
  impl->permission = std::move(permission);
  // One permitted direction is enough to open the store. When both are refused, the write refusal
  // is the one reported.
  if (impl->verdict(Dir::Read)) {
    if (auto refused = impl->verdict(Dir::Write)) {
      return make_unexpected(*refused);
    }
  }
  auto root = Folder::open_path(limits.root);
  if (!root) {
    const IoKind k = root.error().kind;
    // A root that is a link or not a directory is reported as Io instead of going through the
    // usual mapping.
    return make_unexpected(k == IoKind::LinkRefused || k == IoKind::NotADirectory
                               ? FileCode::Io
                               : code_for_io_error(root.error()));
  }
  impl->root = limits.root;
  impl->idle_timeout = limits.idle_timeout;
  impl->max_file_bytes = limits.max_file_bytes;
  impl->session_bytes = limits.session_bytes;
  impl->max_operations = limits.max_operations;
  // Set before the sweep below, which works through this handle to clear staging folders left
  // behind by earlier uploads.
  impl->root_dir = std::move(*root);
  (void)sweep_stale_part_dirs(impl->root_dir, unix_seconds_or_zero(*impl->clock));
  impl->last_activity = impl->clock->mono_now();
  return TransferStore(std::move(impl));
}

// Takes effect from the next chunk, even in the middle of a get, because the position is kept in
// bytes and not in chunks.
expected<void, FileCode> TransferStore::set_chunk_bytes(std::uint64_t n) {
  if (n < kMinStoreChunk || n > kMaxStoreChunk) {
    return make_unexpected(FileCode::Limit);
  }
  impl_->chunk_bytes = n;
  return {};
}

expected<file_protocol::Bytes, FileCode> TransferStore::ready_message() {
  // An empty verdict means allowed, hence the negations. The chunk size announced is the constant
  // kReadyChunkBytes, whatever set_chunk_bytes has chosen.
  return Impl::response(rs::Ready{!impl_->verdict(Dir::Read), !impl_->verdict(Dir::Write),
                                  impl_->max_file_bytes, v1::kReadyChunkBytes});
}

// handle() expires by itself, so this serves a caller that wants a stale operation dropped while
// no frames arrive.
void TransferStore::expire_operation() {
  impl_->expire();
}

void TransferStore::abort_operation() {
  impl_->abort();
}

expected<file_protocol::Bytes, FileCode> TransferStore::handle(
    std::span<const std::uint8_t> frame) {
  return impl_->handle(frame);
}

}  // namespace ostrel::file_transfer
