/*
 * Implements Machine over an OperatingSystem for HOME and over direct terminal and interface calls
 * for the rest. MacAddress lists the interfaces through getifaddrs and hands that result, failure
 * included, to macAddressFrom. ReadPassword turns echo off around a byte-wise line read and puts
 * the terminal back afterwards.
 */
#include "pkg/util/machine.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <map>

#include "pkg/util/string.h"

namespace util {

namespace {

class machineImpl final : public Machine {
 public:
  explicit machineImpl(std::shared_ptr<OperatingSystem> os) : os_(std::move(os)) {}

  std::string HomeDirectory() const override { return os_->Getenv("HOME"); }

  Result<std::string> MacAddress() const override { return macAddressFrom(listNetInterfaces()); }

  Result<std::string> ReadPassword(int fd) const override {
    auto line = readWithoutEcho(fd);
    // An fd that is no terminal fails already at tcgetattr; the wrap keeps that path error
    // reachable for errnoOf.
    if (!line) return fail(errorf("failed to read password: %w", line.error()));
    return line;
  }

 private:
  static Result<std::string> readWithoutEcho(int fd) {
    struct termios old;
    if (::tcgetattr(fd, &old) != 0) return fail(pathError("tcgetattr", "", errno));
    struct termios quiet = old;
    // Echo off. ICANON keeps line-at-a-time input so the read ends at Enter, ISIG keeps Ctrl-C a
    // signal, and ICRNL turns a typed carriage return into a newline.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    if (::tcsetattr(fd, TCSANOW, &quiet) != 0) return fail(pathError("tcsetattr", "", errno));
    // The old settings are put back after this read whatever it returned, and its result is passed
    // on untouched.
    auto line = readLine(fd);
    ::tcsetattr(fd, TCSANOW, &old);
    return line;
  }

  static Result<std::string> readLine(int fd) {
    std::string out;
    while (true) {
      char c;
      // One byte per read, so nothing past the newline is taken from fd.
      ssize_t n = ::read(fd, &c, 1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(pathError("read", "", errno));
      }
      if (n == 0) {
        // End of input with nothing read fails; with a partial line, the read returns what came.
        if (out.empty()) return fail(newError("EOF"));
        break;
      }
      if (c == '\n') break;
      out.push_back(c);
    }
    // A carriage return left before the newline is dropped.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return out;
  }

  std::shared_ptr<OperatingSystem> os_;
};

}  // namespace

Result<std::vector<NetInterface>> listNetInterfaces() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail(pathError("getifaddrs", "", errno));
  // Link-layer entries carry the index and address; every interface has one.
  std::map<unsigned, NetInterface> byIndex;
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    // Only link-layer entries are used; the address entries of the same interface are skipped.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
    NetInterface ni;
    // The name is copied out, since the list is freed before the result is built.
    ni.name = it->ifa_name ? it->ifa_name : "";
    // glibc stores link addresses longer than sll_addr (up to 24 bytes) in the same buffer.
    const uint8_t* addr = reinterpret_cast<const uint8_t*>(ll) + offsetof(struct sockaddr_ll, sll_addr);
    size_t len = std::min<size_t>(ll->sll_halen, 24);
    if (std::any_of(addr, addr + len, [](uint8_t b) { return b != 0; })) ni.hardwareAddr.assign(addr, addr + len);
    // The map orders by index; emplace keeps the first entry for an index.
    byIndex.emplace(static_cast<unsigned>(ll->sll_ifindex), std::move(ni));
  }
  ::freeifaddrs(list);
  std::vector<NetInterface> out;
  for (auto& [index, ni] : byIndex) out.push_back(std::move(ni));
  return out;
}

Result<std::string> macAddressFrom(const Result<std::vector<NetInterface>>& interfaces) {
  if (!interfaces) return fail(errorf("failed to get network interfaces: %w", interfaces.error()));
  if (interfaces->empty()) return fail(newError("could not find network interfaces"));
  for (const NetInterface& ni : *interfaces) {
    std::string text = hexLower(ni.hardwareAddr.data(), ni.hardwareAddr.size(), ":");
    // Interfaces whose text comes out empty are passed over; the first other one wins.
    if (!text.empty()) return text;
  }
  return fail(newError("could not find network interfaces with a valid mac address"));
}

namespace machine {
std::shared_ptr<Machine> New(std::shared_ptr<OperatingSystem> os) {
  return std::make_shared<machineImpl>(std::move(os));
}
}  // namespace machine

}  // namespace util
