/*
 * Starts the fake backend and the fake store as child programs on fixed loopback ports and reports
 * whether each came up. Both constructors build a Process whose output is also copied into
 * <logPrefix>.stdout and .stderr, then wait through waitListening for a "listening on " line. ok()
 * and failure() expose the result. A backend test takes mark() before the action that mails a code
 * and passes it to waitCode, so that only later output lines are searched.
 */
#include "tests/e2e/support/fake_servers.h"

namespace e2e {

namespace {

// Waits for the "listening on" line; the failure text otherwise.
std::string waitListening(const Process& p) {
  // A Process whose spawn failed has no pid, so its output can never show the line.
  if (!p.started()) return "cannot start " + p.name();
  if (p.out().waitFor([](const std::string& l) { return l.rfind("listening on ", 0) == 0; }, 0, milliseconds(30000)))
    return "";
  // The program's standard error so far goes into the failure text.
  return p.name() + " does not listen:\n" + p.err().text();
}

}  // namespace

BackendProgram::BackendProgram(const std::string& logPrefix) {
  process_ = std::make_unique<Process>(
      Process::Options{.argv = {FAKE_BACKEND_PROGRAM, "--address", "127.0.0.1", "--port", std::to_string(kBackendPort),
                                "--pki", BACKEND_PKI_DIR, "--codes", "-"},
                       .stdoutCopy = logPrefix + ".stdout",
                       .stderrCopy = logPrefix + ".stderr"});
  // failure_ is left empty when the program listens in time.
  failure_ = waitListening(*process_);
}

std::optional<std::string> BackendProgram::waitCode(const std::string& email, size_t from, milliseconds timeout) const {
  // The backend's output is expected to carry lines of the form "code <email> <code>"; the
  // trailing space stops one address from matching a longer address that starts with it.
  const std::string prefix = "code " + email + " ";
  auto at = process_->out().waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, from, timeout);
  if (!at) return std::nullopt;
  return process_->out().at(*at).text.substr(prefix.size());
}

StoreProgram::StoreProgram(const std::string& scenarioFile, const std::string& logPrefix)
    : requestLog_(logPrefix + ".requests.jsonl") {
  const std::string pki = TESTPKI_DIR;
  process_ = std::make_unique<Process>(
      Process::Options{.argv = {FAKE_STORE_PROGRAM, "--cert", pki + "/server.pem", "--key", pki + "/server-key.pem",
                                "--scenario", scenarioFile, "--port", std::to_string(kStorePort), "--log", requestLog_},
                       .stdoutCopy = logPrefix + ".stdout",
                       .stderrCopy = logPrefix + ".stderr"});
  failure_ = waitListening(*process_);
}

}  // namespace e2e
