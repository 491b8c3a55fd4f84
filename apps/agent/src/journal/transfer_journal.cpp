#include "journal/transfer_journal.hpp"

#include <type_traits>
#include <variant>

namespace ostrel::agent {

namespace event = file_transfer::event;

FinishedTransfer finished_transfer(const file_transfer::TransferEvent& e) {
  return std::visit(
      [](const auto& v) -> FinishedTransfer {
        using T = std::decay_t<decltype(v)>;
        using Outcome = FinishedTransfer::Outcome;
        if constexpr (std::is_same_v<T, event::Done>) {
          return {Outcome::Finished, v.name, v.incoming, v.size};
        } else if constexpr (std::is_same_v<T, event::Failed>) {
          return {Outcome::Failed, v.name, v.incoming, 0};
        } else if constexpr (std::is_same_v<T, event::Cancelled>) {
          return {Outcome::Cancelled, v.name, v.incoming, 0};
        } else {
          return {};
        }
      },
      e);
}

file_transfer::OutcomeSink transfer_journal_sink() {
  return [](const file_transfer::TransferEvent& e) { journal_file_transfer(finished_transfer(e)); };
}

}  // namespace ostrel::agent
