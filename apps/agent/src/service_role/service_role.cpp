#include "service_role/service_role.hpp"

#include "errors/error_forms.hpp"
#include "service_role/host_service.hpp"
#include "service_role/service_dispatch.hpp"

namespace ostrel::agent {

Result<> run_service_role() {
  auto dispatched = dispatch_host_service(run_host_service);
  if (!dispatched) {
    return make_unexpected(AnyError(dispatched.error()));
  }
  return {};
}

}  // namespace ostrel::agent
