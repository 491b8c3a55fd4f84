#include "host/offers/offer_intake.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "errors/error_forms.hpp"
#include "ostrel/device_client/offers_page.hpp"
#include "ostrel/device_client/server_clock.hpp"

namespace ostrel::agent {

using device_client::ApiError;
using device_client::OfferError;
using device_client::OfferErrorKind;

namespace {

Result<std::uint64_t> server_now(const base::Clock& clock) {
  auto now = device_client::server_clock_now_secs(clock);
  if (!now) {
    return make_unexpected(AnyError(now.error()));
  }
  return *now;
}

std::string pending_line(const SessionOffer& offer) {
  return "Pending session " + offer.session_id + " from " + offer.controller_id +
         ": awaiting local consent.\n";
}

// The runtime's and watch's rule: an offer that only expired is skipped.
bool merely_expired(const OfferError& e, const SessionOffer& offer, std::uint64_t now) {
  return e.kind == OfferErrorKind::Expired && offer.expires_at <= now &&
         offer.expires_at < device_client::kOfferExpiryBound;
}

}  // namespace

Result<std::string> poll_device_offers(const device_client::DeviceClient& client,
                                       const device_client::DeviceCredential& credential,
                                       std::string_view cursor, const OfferAction& action) {
  auto page = device_client::fetch_offers_page(client, credential, cursor);
  if (!page) {
    return make_unexpected(AnyError(page.error()));
  }
  for (SessionOffer& offer : page->offers) {
    if (auto done = action(std::move(offer)); !done) {
      return make_unexpected(done.error());
    }
  }
  return std::move(page->next_cursor);
}

Result<ValidatedOffer> validate_polled_offer(SessionOffer offer, const ExpectedIds& ids,
                                             const base::Clock& clock) {
  auto now = server_now(clock);
  if (!now) {
    return make_unexpected(now.error());
  }
  auto valid = device_client::validate_session_offer(std::move(offer), ids, *now);
  if (!valid) {
    return make_unexpected(AnyError(ApiError::invalid_response()));
  }
  return std::move(*valid);
}

Result<> poll_offers_for_command(const device_client::DeviceClient& client,
                                 const device_client::DeviceCredential& credential,
                                 const ExpectedIds& ids, const ToolIo& io) {
  std::string cursor;
  do {
    // The page's lines are printed once all its offers passed, so a refused
    // page prints nothing.
    std::string lines;
    auto next = poll_device_offers(client, credential, cursor, [&](SessionOffer offer) -> Result<> {
      auto valid = validate_polled_offer(std::move(offer), ids, io.time());
      if (!valid) {
        return make_unexpected(valid.error());
      }
      lines += pending_line(valid->offer);
      return {};
    });
    if (!next) {
      return make_unexpected(next.error());
    }
    if (!lines.empty()) {
      if (auto printed = io.print(lines); !printed) {
        return printed;
      }
    }
    cursor = std::move(*next);
  } while (!cursor.empty());
  return {};
}

namespace {

// The action of the runtime and of watch: each valid offer to `keep`; an
// offer that merely expired skipped; any other failure InvalidResponse.
OfferAction pending_action(const ExpectedIds& ids, const base::Clock& clock,
                           std::function<void(ValidatedOffer)> keep) {
  return [&ids, &clock, keep = std::move(keep)](SessionOffer offer) -> Result<> {
    auto now = server_now(clock);
    if (!now) {
      return make_unexpected(now.error());
    }
    const SessionOffer copy = offer;
    auto valid = device_client::validate_session_offer(std::move(offer), ids, *now);
    if (!valid) {
      if (merely_expired(valid.error(), copy, *now)) {
        return {};
      }
      return make_unexpected(AnyError(ApiError::invalid_response()));
    }
    keep(std::move(*valid));
    return {};
  };
}

}  // namespace

Result<std::string> poll_offers_for_runtime(const device_client::DeviceClient& client,
                                            const device_client::DeviceCredential& credential,
                                            std::string_view cursor, const ExpectedIds& ids,
                                            std::vector<PolledOffer>& out,
                                            const base::Clock& clock) {
  // The caller's list gets the page only once the whole page passed.
  std::vector<PolledOffer> page;
  auto next = poll_device_offers(
      client, credential, cursor, pending_action(ids, clock, [&page](ValidatedOffer v) {
        page.push_back(PolledOffer{v.offer.session_id, v.offer.controller_id, "",
                                   v.requested.codes(), std::nullopt, v.offer.expires_at});
      }));
  if (next) {
    out.insert(out.end(), std::make_move_iterator(page.begin()),
               std::make_move_iterator(page.end()));
  }
  return next;
}

Result<std::pair<std::string, std::vector<ValidatedOffer>>> poll_offers_for_watch(
    const device_client::DeviceClient& client, const device_client::DeviceCredential& credential,
    std::string_view cursor, const ExpectedIds& ids, const base::Clock& clock) {
  std::vector<ValidatedOffer> offers;
  auto next = poll_device_offers(
      client, credential, cursor,
      pending_action(ids, clock, [&](auto v) { offers.push_back(std::move(v)); }));
  if (!next) {
    return make_unexpected(next.error());
  }
  return std::make_pair(std::move(*next), std::move(offers));
}

Result<ValidatedOffer> find_pending_offer(const device_client::DeviceClient& client,
                                          const device_client::DeviceCredential& credential,
                                          const ExpectedIds& binding, std::string_view session_id,
                                          const base::Clock& clock) {
  auto ids = device_client::validated_id_pair(binding.organization_id, binding.device_id);
  if (!ids) {
    return make_unexpected(AnyError(ids.error()));
  }
  std::string cursor;
  while (true) {
    std::optional<ValidatedOffer> found;
    auto next = poll_device_offers(client, credential, cursor, [&](SessionOffer offer) -> Result<> {
      if (offer.session_id != session_id) {
        return {};
      }
      auto valid = validate_polled_offer(std::move(offer), *ids, clock);
      if (!valid) {
        return make_unexpected(valid.error());
      }
      found = std::move(*valid);
      return {};
    });
    if (!next) {
      return make_unexpected(next.error());
    }
    if (found) {
      return std::move(*found);
    }
    if (next->empty()) {
      return make_unexpected(AnyError(TextError{std::string(kPendingOfferNotFound)}));
    }
    cursor = std::move(*next);
  }
}

expected<local_stores::CapabilitySet, OfferError> build_capability_set(
    std::span<const std::uint8_t> codes) {
  local_stores::CapabilityList list;
  list.reserve(codes.size());
  for (const std::uint8_t code : codes) {
    const auto c = local_stores::capability_from_code(code);
    if (!c) {
      return make_unexpected(OfferError(OfferErrorKind::InvalidPermissions));
    }
    list.push_back(*c);
  }
  auto set = local_stores::build_capability_set(list);
  if (!set) {
    return make_unexpected(OfferError(OfferErrorKind::InvalidPermissions));
  }
  return *set;
}

expected<local_stores::CapabilitySet, OfferError> build_capability_set(
    std::vector<std::uint8_t>&& codes) {
  const std::vector<std::uint8_t> owned = std::move(codes);
  return build_capability_set(std::span<const std::uint8_t>(owned));
}

Result<std::pair<std::vector<std::string>, local_stores::CapabilitySet>> parse_capability_csv(
    std::string_view text) {
  auto list = local_stores::parse_capability_csv_list(text);
  if (!list) {
    return make_unexpected(AnyError(TextError{std::move(list.error())}));
  }
  auto set = build_capability_set(local_stores::capability_codes(*list));
  if (!set) {
    return make_unexpected(AnyError(set.error()));
  }
  std::vector<std::string> names;
  for (const auto c : *list) {
    names.emplace_back(local_stores::format_capability(c));
  }
  return std::make_pair(std::move(names), *set);
}

Result<> run_inspect_offer(const std::vector<std::string>& args, const ToolIo& io) {
  if (args.size() != 4) {
    return make_unexpected(AnyError(TextError{std::string(kInspectOfferUsage)}));
  }
  if (args[0] != "inspect-offer") {
    return make_unexpected(AnyError(TextError{"unknown command"}));
  }
  std::string bytes;
  {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(args[1].c_str(), "rb"),
                                                      &std::fclose);
    if (!f) {
      return make_unexpected(AnyError(FileReadError{args[1], errno}));
    }
    bytes.resize(device_client::kMaxOfferBytes + 1);
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f.get());
    if (std::ferror(f.get()) != 0) {
      return make_unexpected(AnyError(FileReadError{args[1], errno}));
    }
    bytes.resize(n);
  }
  auto ids = device_client::validated_id_pair(args[2], args[3]);
  if (!ids) {
    return make_unexpected(AnyError(ids.error()));
  }
  const base::WallTime wall = io.time().wall_now();
  if (wall < base::WallTime{}) {
    return make_unexpected(AnyError(TextError{"system clock is before 1970"}));
  }
  auto offer = device_client::parse_session_offer(std::string_view(bytes));
  if (!offer) {
    return make_unexpected(AnyError(offer.error()));
  }
  auto valid =
      device_client::validate_session_offer(std::move(*offer), *ids, base::unix_seconds(wall));
  if (!valid) {
    return make_unexpected(AnyError(valid.error()));
  }
  return io.print(
      "Offer shape and target validated. Local policy: AwaitingConsent.\n"
      "No peer authentication, connection or remote control has been performed.\n");
}

}  // namespace ostrel::agent
