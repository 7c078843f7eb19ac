#include "process_services.hpp"

namespace zoq::detail {

ProcessServices& process_services() {
  static ProcessServices services;
  return services;
}

}  // namespace zoq::detail
