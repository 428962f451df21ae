/*
 * Tests the machine layer. macAddressFrom picks one hardware address from an interface list or
 * explains why it cannot. listNetInterfaces reports the platform's real list. HomeDirectory reads
 * HOME through the operating-system layer. ReadPassword reads one line from a terminal with echo
 * turned off. fakeOS overrides Getenv so each test sets its own environment, and the password
 * tests type on a pseudo-terminal's master side while ReadPassword reads its slave.
 */
#include "pkg/util/machine.h"
#include "tests/support/forwarding_os.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace {

// An operating-system layer with a fixed environment.
class fakeOS : public testsupport::ForwardingOS {
 public:
  // Getenv's variables: a name missing from the map reads as an empty string, the same as unset.
  std::map<std::string, std::string> env;
  std::string Getenv(const std::string& name) const override {
    auto it = env.find(name);
    return it == env.end() ? "" : it->second;
  }
};

using Interfaces = std::vector<util::NetInterface>;

// Each case is an interface list and either the expected colon-separated lowercase hex address or
// the expected error text. The twenty-byte address holds i*13 for i from 0 to 19, so its second
// byte is 13, giving 0d, and its last is 247, giving f7.
TEST(MacAddressTest, RulesOverInterfaceLists) {
  std::vector<uint8_t> twenty;
  for (uint8_t i = 0; i < 20; ++i) twenty.push_back(static_cast<uint8_t>(i * 13));
  struct Case {
    const char* name;
    Interfaces list;
    std::string want;  // empty: an error is expected
    std::string error;
  };
  const std::vector<Case> cases = {
      {"loopback first is skipped",
       {{"lo", {}}, {"eth0", {0xa4, 0x83, 0xe7, 0x0b, 0x1c, 0x2d}}},
       "a4:83:e7:0b:1c:2d",
       ""},
      {"first with an address wins",
       {{"eth0", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}}, {"eth1", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}},
       "00:1a:2b:3c:4d:5e",
       ""},
      {"long addresses are not cut",
       {{"ib0", twenty}},
       "00:0d:1a:27:34:41:4e:5b:68:75:82:8f:9c:a9:b6:c3:d0:dd:ea:f7",
       ""},
      {"no interfaces", {}, "", "could not find network interfaces"},
      {"no hardware address",
       {{"lo", {}}, {"tun0", {}}},
       "",
       "could not find network interfaces with a valid mac address"},
  };
  for (const Case& c : cases) {
    auto got = util::macAddressFrom(c.list);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
  // Twenty bytes format as twenty two-digit pairs with nineteen colons, 40 + 19 = 59 characters,
  // so nothing is cut to six bytes.
  EXPECT_EQ(util::macAddressFrom(Interfaces{{"ib0", twenty}})->size(), 59u);
}

// A list that failed is reported with a prefix, and is still matches the original error as its
// cause.
TEST(MacAddressTest, ListFailureIsWrapped) {
  const util::Error cause = util::newError("getifaddrs: Too many open files");
  auto got = util::macAddressFrom(util::Result<Interfaces>(util::fail(cause)));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "failed to get network interfaces: getifaddrs: Too many open files");
  EXPECT_TRUE(util::is(got.error(), cause));
}

// Runs against the real platform. The loopback interface must be listed without a hardware
// address, and no non-empty address may be all zero bytes.
TEST(MacAddressTest, PlatformListHasNoZeroAddresses) {
  auto list = util::listNetInterfaces();
  ASSERT_TRUE(list) << list.error().text();
  bool sawLoopback = false;
  for (const auto& ni : *list) {
    if (ni.name == "lo") {
      sawLoopback = true;
      EXPECT_TRUE(ni.hardwareAddr.empty()) << "loopback reports no hardware address";
    }
    if (!ni.hardwareAddr.empty()) {
      bool allZero = true;
      for (uint8_t b : ni.hardwareAddr) allZero = allZero && b == 0;
      EXPECT_FALSE(allZero) << ni.name;
    }
  }
  EXPECT_TRUE(sawLoopback);
  // The machine's answer is the rules applied to the same list.
  auto m = util::machine::New(util::NewOperatingSystem());
  auto mac = m->MacAddress();
  auto want = util::macAddressFrom(util::listNetInterfaces());
  // The list is read twice, so the test compares either outcome: the same address, or the same
  // error text.
  ASSERT_EQ(mac.has_value(), want.has_value());
  if (mac) {
    EXPECT_EQ(*mac, *want);
  } else {
    EXPECT_EQ(mac.error().text(), want.error().text());
  }
}

// Setting HOME after New changes the result, so the variable is read on each call rather than at
// construction.
TEST(MachineTest, HomeDirectoryComesFromHome) {
  auto os = std::make_shared<fakeOS>();
  auto m = util::machine::New(os);
  EXPECT_EQ(m->HomeDirectory(), "");  // unset: empty, no failure
  os->env["HOME"] = "/home/someone";
  EXPECT_EQ(m->HomeDirectory(), "/home/someone");
}

class ReadPasswordTest : public ::testing::Test {
 protected:
  // The slave end stands for the terminal that ReadPassword reads; the master end stands for the
  // keyboard and screen.
  void SetUp() override { ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  // What the terminal has echoed so far.
  std::string echoed() {
    std::string out;
    char buf[256];
    struct pollfd p = {master_, POLLIN, 0};
    // Keeps reading until 50 ms pass with nothing pending, which gathers everything echoed so far.
    while (::poll(&p, 1, 50) > 0) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  int master_ = -1, slave_ = -1;
  std::shared_ptr<util::Machine> m_ = util::machine::New(util::NewOperatingSystem());
};

TEST_F(ReadPasswordTest, ReadsOneLineWithoutEcho) {
  util::Result<std::string> got = util::fail(util::newError("not read"));
  // ReadPassword blocks until a line arrives, so it runs on its own thread while the test types.
  std::thread reader([&] { got = m_->ReadPassword(slave_); });
  // Type only once echo is off, as a person at the prompt would.
  struct termios t;
  // Checks up to 500 times, 10 ms apart, about five seconds in all, for ReadPassword to clear
  // ECHO; typing earlier could echo the secret.
  for (int i = 0; i < 500; ++i) {
    if (::tcgetattr(slave_, &t) != 0 || !(t.c_lflag & ECHO)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(t.c_lflag & ECHO);
  const std::string typed = "s3cr\xc3\xa9t pass\r";  // Return on a terminal sends CR
  ASSERT_EQ(::write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  reader.join();
  ASSERT_TRUE(got) << got.error().text();
  // The trailing CR is dropped, while the multibyte character and the inner space are kept as
  // typed.
  EXPECT_EQ(*got, "s3cr\xc3\xa9t pass");
  EXPECT_EQ(echoed().find("s3cr"), std::string::npos);

  // Echo is back on afterwards.
  ASSERT_EQ(::tcgetattr(slave_, &t), 0);
  EXPECT_TRUE(t.c_lflag & ECHO);
}

TEST_F(ReadPasswordTest, EndOfInputAndNonTerminalsFail) {
  ASSERT_EQ(::write(master_, "\x04", 1), 1);  // Ctrl-D on an empty line
  auto eof = m_->ReadPassword(slave_);
  ASSERT_FALSE(eof);
  // EOF on an empty line fails the read rather than returning an empty password.
  EXPECT_EQ(eof.error().text(), "failed to read password: EOF");

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // A pipe is not a terminal, so reading its attributes fails, and the error names that step.
  auto notTty = m_->ReadPassword(pipeFds[0]);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ASSERT_FALSE(notTty);
  EXPECT_EQ(notTty.error().text(), "failed to read password: tcgetattr: Inappropriate ioctl for device");
}

}  // namespace
