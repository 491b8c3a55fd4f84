/*
 * Keeps the progress of a received file as a JSON document in a slot folder, and opens, makes and
 * removes such folders beneath kIncomingFolder of a receive root. save_state replaces the document
 * atomically, and load_state gives nothing when it can't be opened, is too long or doesn't parse.
 * Parsing doesn't call is_consistent, so a loaded state still has to be compared with the length
 * of its part file.
 */
#include "ostrel/file-transfer/state.hpp"

#include <chrono>
#include <thread>

#include "ostrel/base/crypto.hpp"
#include "ostrel/base/json_write.hpp"
#include "ostrel/file-protocol/json_forms.hpp"
#include "ostrel/file-protocol/names.hpp"
#include "ostrel/file-transfer/disk.hpp"
#include "ostrel/file-transfer/removal.hpp"

namespace ostrel::file_transfer {
namespace {

namespace jf = file_protocol::json_forms;
namespace json = base::json;
using platform::EntryType;
using platform::Folder;
using platform::IoError;
using platform::IoKind;
using Status = State::Status;

// Used for both writing and reading, so changing a spelling makes stored documents with the old
// one unreadable.
constexpr std::pair<std::string_view, Status> kStatusNames[] = {
    {"active", Status::Active},
    {"paused", Status::Paused},
    {"verified", Status::Verified},
    {"done", Status::Done},
};

// The member names must match those written by state_document_text. The record is built once, on
// first use.
const jf::Record<State>& state_record() {
  static const jf::Record<State> record({
      jf::required("v", &State::v),
      jf::required("key", &State::key),
      jf::required("peer", &State::peer),
      jf::required("name", &State::name),
      jf::required("size", &State::size),
      jf::required("mtime_ns", &State::mtime_ns),
      jf::required("verified", &State::verified),
      jf::required("blocks", &State::blocks),
      jf::required("created_at", &State::created_at),
      jf::required("updated_at", &State::updated_at),
      jf::required("status", &State::status,
                   jf::unit_enumeration(kStatusNames, jf::UnitForm::NameOrNullObject)),
      jf::optional("sha256", &State::sha256),
      jf::optional("saved_as", &State::saved_as),
  });
  return record;
}

unexpected<IoError> fail(IoKind k) {
  return make_unexpected(IoError::of(k));
}

// One attempt of open_slot_folder.
expected<Folder, IoError> open_slot_once(const ReceiveRoot& root, std::string_view slot,
                                         bool create) {
  // AlreadyExists is no failure at either level: kIncomingFolder is shared by all slots, and a
  // resumed transfer finds its own slot folder in place.
  if (create) {
    auto made = root.folder.create_folder(kIncomingFolder);
    if (made) {
      (void)platform::set_hidden_attribute(root.path / kIncomingFolder);
    } else if (made.error().kind != IoKind::AlreadyExists) {
      return make_unexpected(made.error());
    }
  }
  auto st = root.folder.stat(kIncomingFolder);
  if (!st) {
    return make_unexpected(st.error());
  }
  // Something other than a folder under this name gives InvalidInput, the one error that
  // open_slot_folder doesn't retry.
  if (st->type != EntryType::Folder) {
    return fail(IoKind::InvalidInput);
  }
  auto staging = root.folder.open_folder(kIncomingFolder);
  if (!staging) {
    return make_unexpected(staging.error());
  }
  if (create) {
    if (auto made = staging->create_folder(slot);
        !made && made.error().kind != IoKind::AlreadyExists) {
      return make_unexpected(made.error());
    }
  }
  auto slot_st = staging->stat(slot);
  if (!slot_st) {
    return make_unexpected(slot_st.error());
  }
  if (slot_st->type != EntryType::Folder) {
    return fail(IoKind::InvalidInput);
  }
  return staging->open_folder(slot);
}

}  // namespace

std::string_view status_name(Status status) {
  return json::name_of(kStatusNames, status);
}

State State::create(std::string key, std::string peer, std::string name, std::uint64_t size,
                    std::uint64_t mtime_ns, const base::Clock& clock) {
  State s;
  s.key = std::move(key);
  s.peer = std::move(peer);
  s.name = std::move(name);
  s.size = size;
  s.mtime_ns = mtime_ns;
  // The clock is read once, so a new state has equal creation and update times.
  s.created_at = unix_seconds_or_zero(clock);
  s.updated_at = s.created_at;
  return s;
}

bool State::is_consistent(std::uint64_t part_length) const {
  if (v != 1 || !file_protocol::is_valid_transfer_key(key) ||
      !file_protocol::is_valid_relative_path(name, false) || verified > size) {
    return false;
  }
  // Rounds up to whole blocks. With a block of B bytes, verified = 2B + 5 needs three hashes.
  const std::uint64_t expected_blocks = verified / kVerifyBlock + (verified % kVerifyBlock ? 1 : 0);
  if (blocks.size() != expected_blocks) {
    return false;
  }
  // Only the last block of the file may be short, so 2B + 5 verified bytes are accepted only when
  // size is 2B + 5 too.
  if (verified % kVerifyBlock != 0 && verified != size) {
    return false;
  }
  // The part file may be longer than verified, because bytes can be written before they are
  // verified; a shorter one has lost verified data.
  if (part_length < verified) {
    return false;
  }
  for (const std::string& b : blocks) {
    if (!file_protocol::is_valid_sha256_hex(b)) {
      return false;
    }
  }
  if (sha256 && !file_protocol::is_valid_sha256_hex(*sha256)) {
    return false;
  }
  // The Verified status needs the hash of the whole file; the other statuses may lack it.
  return status != Status::Verified || sha256.has_value();
}

std::string slot_name(std::string_view peer, std::string_view key) {
  base::Sha256 h;
  h.update(peer);
  // The zero byte keeps peer "ab" with key "c" apart from peer "a" with key "bc". The explicit
  // length is needed because a view built from the bare literal would be empty.
  h.update(std::string_view("\0", 1));
  h.update(key);
  const base::Sha256Digest d = h.finish();
  // Half of the 32-byte digest is used, giving a name of 32 hex digits.
  return hex_lower(std::span<const std::uint8_t>(d.data(), 16));
}

std::optional<std::string> state_document_text(const State& s) {
  json::Writer w;
  w.begin_object();
  w.member("v", s.v)
      .member("key", s.key)
      .member("peer", s.peer)
      .member("name", s.name)
      .member("size", s.size)
      .member("mtime_ns", s.mtime_ns)
      .member("verified", s.verified);
  w.key("blocks").begin_array();
  for (const std::string& b : s.blocks) {
    w.value(b);
  }
  w.end_array();
  w.member("created_at", s.created_at)
      .member("updated_at", s.updated_at)
      .member("status", status_name(s.status));
  // An absent hash or saved name is written as null, so both members are present in each document.
  w.key("sha256");
  s.sha256 ? w.value(*s.sha256) : w.value(nullptr);
  w.key("saved_as");
  s.saved_as ? w.value(*s.saved_as) : w.value(nullptr);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) {
    return std::nullopt;
  }
  return std::move(*text);
}

std::optional<State> parse_state_document(std::string_view text) {
  if (jf::form_of(text) == jf::Form::Other) {
    return std::nullopt;
  }
  // The record reader checks the whole text: one value, white space around
  // it only, the nesting limit.
  return jf::read_value(text, state_record().reader());
}

std::optional<State> load_state(const Folder& slot) {
  auto file = slot.open_file(kStateFile, {});
  if (!file) {
    return std::nullopt;
  }
  auto text = file->read_prefix(kMaxStateBytes);
  // A document longer than kMaxStateBytes is refused whole instead of being parsed from its first
  // part.
  if (!text || text->cut) {
    return std::nullopt;
  }
  return parse_state_document(text->bytes);
}

expected<void, IoError> save_state(State& state, const Folder& slot, bool flush,
                                   const base::Clock& clock) {
  // The caller's state gets the new time even when the write below fails.
  state.updated_at = unix_seconds_or_zero(clock);
  auto text = state_document_text(state);
  if (!text) {
    return make_unexpected(IoError::of(IoKind::InvalidData));
  }
  return write_in_folder_atomically(slot, kStateFile, *text, flush);
}

expected<ReceiveRoot, IoError> open_receive_root(const std::filesystem::path& path) {
  auto folder = Folder::open_path(path);
  if (!folder) {
    return make_unexpected(folder.error());
  }
  // A missing kIncomingFolder is fine, since open_slot_folder can make it later. Only something
  // else under that name refuses the root.
  if (auto st = folder->stat(kIncomingFolder); st && st->type != EntryType::Folder) {
    return fail(IoKind::InvalidInput);
  }
  return ReceiveRoot{path, std::move(*folder)};
}

expected<Folder, IoError> open_slot_folder(const ReceiveRoot& root, std::string_view slot,
                                           bool create) {
  // remove_slot_folder can delete the emptied kIncomingFolder between two steps of an attempt, so
  // a creating call tries up to four times, sleeping at most 30 ms in all. Without create, a
  // missing folder is simply the answer.
  const int attempts = create ? 4 : 1;
  expected<Folder, IoError> result = fail(IoKind::Other);
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result = open_slot_once(root, slot, create);
    if (result || result.error().kind == IoKind::InvalidInput) {
      break;
    }
  }
  return result;
}

bool remove_slot_folder(const ReceiveRoot& root, std::string_view slot) {
  bool gone = false;
  auto st = root.folder.stat(kIncomingFolder);
  if (!st) {
    // A missing kIncomingFolder means the slot is gone as well, so that counts as success. The
    // parent is then removed if empty; that result is ignored because other slots may still be
    // using it.
    gone = st.error().kind == IoKind::NotFound;
  } else if (st->type == EntryType::Folder) {
    if (auto staging = root.folder.open_folder(kIncomingFolder)) {
      gone = remove_tree_with_retry(*staging, slot);
    }
  }
  (void)remove_empty_dir_with_retry(root.folder, kIncomingFolder);
  return gone;
}

void discard_slot_without_progress(const ReceiveRoot& root, std::string_view slot) {
  std::optional<State> state;
  {
    // The inner scope closes the slot folder before it is removed below.
    auto folder = open_slot_folder(root, slot, false);
    if (!folder) {
      return;
    }
    state = load_state(*folder);
  }
  // A state that can't be read counts as no progress. A finished empty file has verified 0 but
  // status Done, so its slot is kept.
  if (!state || (state->verified == 0 && state->status != Status::Done)) {
    (void)remove_slot_folder(root, slot);
  }
}

}  // namespace ostrel::file_transfer
