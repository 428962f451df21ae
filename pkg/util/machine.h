// The machine as the store client sees it: home directory, hardware address and a
// terminal password reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace util {

class Machine {
 public:
  virtual ~Machine() = default;
  // The value of HOME; empty text when unset.
  virtual std::string HomeDirectory() const = 0;
  // The hardware address of the first network interface that has one, as lower-case
  // hexadecimal byte pairs separated by ":".
  virtual Result<std::string> MacAddress() const = 0;
  // One line read without echo from the terminal open on fd, without its line end.
  virtual Result<std::string> ReadPassword(int fd) const = 0;
};

// One entry of the platform's interface list; an empty hardwareAddr means none.
struct NetInterface {
  std::string name;
  std::vector<uint8_t> hardwareAddr;
};

// The network interfaces of this machine in the platform's order (by interface index).
// An all-zero link-layer address (as loopback reports it) counts as no hardware address.
Result<std::vector<NetInterface>> listNetInterfaces();

// The MacAddress rules applied to the result of listing the interfaces.
Result<std::string> macAddressFrom(const Result<std::vector<NetInterface>>& interfaces);

namespace machine {
// The Machine over os (HomeDirectory reads HOME through os.Getenv).
std::shared_ptr<Machine> New(std::shared_ptr<OperatingSystem> os);
}  // namespace machine

}  // namespace util
