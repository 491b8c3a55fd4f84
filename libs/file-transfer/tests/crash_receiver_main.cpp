// The receiving side of the crash test: a host session that receives into
// a share folder over its standard input and output until the other end
// closes them (or the test kills it).
//
//   xfer_crash_receiver <share folder> <checkpoint bytes>

#include <cstdlib>
#include <string>
#include <thread>

#include "ostrel/base/thread.hpp"
#include "ostrel/file-transfer/session.hpp"
#include "ostrel/file-transfer/transfer_channels.hpp"
#include "pipe_channels.hpp"

int main(int argc, char** argv) {
  using namespace ostrel::file_transfer;
  if (argc != 3) {
    return 2;
  }
  ostrel::base::ignore_sigpipe();
  TransferSessionOptions o;
  o.folder = argv[1];
  o.peer = "viewer-device";
  o.session = "crash";
  o.permission = permission_from([](PermissionDirection) -> PermissionAnswer {
    return ostrel::base::system_clock().mono_now() + std::chrono::seconds(60);
  });
  o.role = SessionRole::Host;
  o.tuning.checkpoint_bytes = std::stoull(argv[2]);
  auto session = begin_transfer_session(std::move(o), std::make_shared<TransferTable>());
  if (!session) {
    return 3;
  }
  test::PipeTransferChannels channels(0, 1);
  while (drive_transfer_session(**session, channels) == transfer_code::kOk) {
    std::this_thread::sleep_for((*session)->has_pending_output() ? std::chrono::microseconds(200)
                                                                 : std::chrono::milliseconds(2));
  }
  return 0;
}
