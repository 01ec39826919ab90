#include "tests/support/netns.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qtest {

namespace {

constexpr const char* kInnerVariable = "QUILLON_IN_TEST_NETNS";
constexpr int kUnavailable = 77;
constexpr int kChildTimeoutMs = 110000;

// The child may take what CTest gives the test (QUILLON_TEST_TIMEOUT_S, from
// the program's TIMEOUT) but ten seconds, so that its failure is still
// reported; run by hand, 110 s.
int childTimeoutMs()
{
    const char* text = std::getenv("QUILLON_TEST_TIMEOUT_S");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 20 ? (seconds - 10) * 1000 : kChildTimeoutMs;
}

std::string currentTestFilter()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

int run(const std::string& command, std::string* output = nullptr)
{
    return runCommand(command + " 2>&1", output);
}

} // namespace

bool insideTestNetns()
{
    return std::getenv(kInnerVariable) != nullptr;
}

int runCurrentTestInNetns(std::string* why)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        *why = "cannot find the test program";
        return 1;
    }
    self[n] = '\0';
    const std::string filter = "--gtest_filter=" + currentTestFilter();

    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        *why = "fork failed";
        return 1;
    }
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0) {
            fprintf(stderr, "unshare(CLONE_NEWNET): %s\n", strerror(errno));
            _exit(kUnavailable);
        }
        setenv(kInnerVariable, "1", 1);
        execl(self, self, filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(childTimeoutMs());
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            *why = "(timed out)";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status)) {
        *why = "(killed by a signal)";
        return 1;
    }
    if (WEXITSTATUS(status) == kUnavailable)
        *why = "unshare(CLONE_NEWNET) was refused";
    return WEXITSTATUS(status);
}

namespace {

constexpr int kBedWaitMs = 30000;

// Polls `done` every 10 ms until it holds, for at most kBedWaitMs and a
// bounded number of rounds; a loaded machine only makes it take longer.
bool waitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBedWaitMs);
    for (int round = 0; round < kBedWaitMs / 10; ++round) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

bool sameNamespace(const std::string& a, const std::string& b)
{
    struct stat x {
    }, y{};
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Waits for the holder's word that it has its own namespace (0) or the
// errno of its unshare; -1 when none came in time.
int holderWord(int fd)
{
    pollfd p{fd, POLLIN, 0};
    int word = -1;
    if (poll(&p, 1, kBedWaitMs) == 1 && read(fd, &word, sizeof word) != static_cast<ssize_t>(sizeof word))
        word = -1;
    return word;
}

} // namespace

NetnsBed::NetnsBed()
{
    if (!insideTestNetns()) {
        m_error = "NetnsBed used outside QTEST_IN_NETNS()";
        return;
    }
    const std::string failed = "the network test bed could not be set up: ";
    // The helper holds the peer namespace for as long as the bed lives and
    // says over a pipe when it has it: until then its /proc entry still
    // shows the test's own namespace, and moving the peer end there fails
    // or goes nowhere.
    int word[2];
    if (pipe2(word, O_CLOEXEC) != 0) {
        m_error = failed + "pipe: " + strerror(errno);
        return;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        m_error = failed + "fork: " + strerror(errno);
        close(word[0]);
        close(word[1]);
        return;
    }
    if (pid == 0) {
        // Dies with the test: a test that crashes must not leave the holder
        // keeping its output pipe (and so the test runner) waiting.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int result = unshare(CLONE_NEWNET) == 0 ? 0 : errno;
        if (write(word[1], &result, sizeof result) != static_cast<ssize_t>(sizeof result) || result != 0)
            _exit(1);
        for (;;)
            pause();
    }
    m_holder = pid;
    close(word[1]);
    const int holder = holderWord(word[0]);
    close(word[0]);
    const std::string peerNs = "/proc/" + std::to_string(pid) + "/ns/net";
    if (holder != 0) {
        m_error = failed
            + (holder > 0 ? std::string("the holder's unshare(CLONE_NEWNET): ") + strerror(holder)
                          : std::string("the namespace holder did not answer"));
        return;
    }
    if (sameNamespace("/proc/self/ns/net", peerNs)) {
        m_error = failed + "the namespace holder is still in the test's namespace";
        return;
    }

    // Duplicate address detection is off for the addresses tests add. The
    // bed's own link-local addresses are made by hand with nodad rather
    // than by the kernel: a generated one stays tentative, and cannot be
    // bound, until the kernel's work queue gets round to it, which a loaded
    // machine delays.
    const std::string noDad = "sh -c 'echo 0 > /proc/sys/net/ipv6/conf/all/accept_dad"
                              " && echo 0 > /proc/sys/net/ipv6/conf/default/accept_dad'";
    const std::string inPeer = "nsenter --net=" + peerNs + " ";
    const std::string local = kLocalInterface;
    const std::string peer = kPeerInterface;
    const std::vector<std::string> steps = {
        "ip link set lo up",
        noDad,
        inPeer + noDad,
        "ip link add " + local + " type veth peer name " + peer,
        "ip link set " + local + " address " + kLocalMac + " multicast on addrgenmode none",
        "ip link set " + peer + " address " + kPeerMac + " multicast on",
        "ip link set " + peer + " netns " + std::to_string(pid),
        "ip addr add " + std::string(kLocalAddress) + "/24 broadcast " + kBroadcast + " dev " + local,
        "ip link set " + local + " up",
        "ip route add 224.0.0.0/4 dev " + local,
        inPeer + "ip link set lo up",
        inPeer + "ip link set " + peer + " addrgenmode none",
        inPeer + "ip addr add " + kPeerAddress + "/24 broadcast " + kBroadcast + " dev " + peer,
        inPeer + "ip link set " + peer + " up",
        inPeer + "ip route add 224.0.0.0/4 dev " + peer,
        "ip addr add " + std::string(kLocalLinkLocal) + "/64 dev " + local + " nodad",
        inPeer + "ip addr add " + kPeerLinkLocal + "/64 dev " + peer + " nodad",
    };
    for (const std::string& step : steps) {
        std::string output;
        const int status = run(step, &output);
        if (status != 0) {
            m_error = failed + "'" + step + "' exited with " + std::to_string(status) + ": " + output;
            return;
        }
    }
    // The carrier: both ends up, and their link-local addresses usable.
    std::string a, b;
    const bool up = waitUntil([&] {
        // /sys shows the namespace it was mounted in, so ask ip.
        run("ip -o link show dev " + local + " && ip -6 -o addr show dev " + local, &a);
        run(inPeer + "sh -c 'ip -o link show dev " + peer + " && ip -6 -o addr show dev " + peer + "'", &b);
        const auto ready = [](const std::string& text, const char* address) {
            return text.find("state UP") != std::string::npos && text.find(address) != std::string::npos
                && text.find("tentative") == std::string::npos;
        };
        return ready(a, kLocalLinkLocal) && ready(b, kPeerLinkLocal);
    });
    if (!up)
        m_error = failed + "the veth pair did not come up with its link-local addresses:\n" + a + b;
}

NetnsBed::~NetnsBed()
{
    if (m_holder > 0) {
        kill(m_holder, SIGKILL);
        waitpid(m_holder, nullptr, 0);
    }
    // The local end goes with its peer namespace; remove it anyway in case.
    runCommand(std::string("ip link del ") + kLocalInterface + " 2>/dev/null");
}

std::vector<std::string> NetnsBed::inPeer(const std::vector<std::string>& argv) const
{
    std::vector<std::string> out = {"nsenter", "--net=/proc/" + std::to_string(m_holder) + "/ns/net", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

int NetnsBed::runInPeer(const std::string& command, std::string* output) const
{
    return runCommand("nsenter --net=/proc/" + std::to_string(m_holder) + "/ns/net -- sh -c '" + command + "'", output);
}

} // namespace qtest
