// The Mavik package and TFTP server against standard tools, in the same run:
//  - Decompress::extractAll of a 64 MiB archive (32 MiB of compressible
//    text-like members, 32 MiB of random ones) against `unzip -q`, each
//    side's files then checked against the members written (names, sizes
//    and digests), so an extraction that drops or spoils a file fails the
//    row (with QUILLON_BENCH_BREAK set a byte of the archive is flipped);
//  - the server sending a 16 MiB file over [::1] against in.tftpd (tftpd-hpa)
//    on [::1], both to the same `tftp -6` client (tftp-hpa); every fetched
//    file is checked against the served one (size and digest).
// Each iteration runs ours and the peer in turn.
//
// The program runs in its own network namespace (it needs root), so port 69
// is its own. The server runs on a Qt thread of its own with its event loop,
// as it runs on the update manager's thread in the program. With
// QUILLON_BENCH_BREAK_START set it is asked for an address the namespace
// lacks: it cannot start and the TFTP row fails.
#include "bench/bench_bed.h"
#include "bench/bench_budget.h"
#include "bench/bench_fetch.h"
#include "bench/bench_pair.h"
#include "bench/bench_temp.h"
#include "fwupdate/mavik/mavik_decompress.h"
#include "fwupdate/mavik/mavik_tftp.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

namespace {

constexpr uint16_t kPeerPort = 6969;
constexpr int64_t kMember = 8 << 20;
constexpr int kMembersEach = 4; // compressible and random: 4 x 8 MiB each
constexpr int64_t kArchiveBytes = 2 * kMembersEach * kMember;
constexpr int64_t kTftpFile = 16 << 20;

struct Bed {
    std::string folder;
    std::string archive;
    pid_t peer = -1;
    QThread thread;
    TFTPServer_Mavik* server = nullptr; // lives on thread
    benchfetch::Digest served; // of big.bin
    std::map<std::string, benchfetch::Digest> members; // the archive's, by path
    std::string unzipNotReady = "the test bed was not set up"; // empty once ready
    std::string tftpNotReady = "the test bed was not set up";
};

Bed& bed()
{
    static Bed b;
    return b;
}

std::string compressible(int64_t size, int seed)
{
    std::string out;
    out.reserve(static_cast<size_t>(size));
    for (int64_t line = 0; static_cast<int64_t>(out.size()) < size; ++line)
        out += "<PARAM ID=\"" + std::to_string(line * 7 + seed) + "\" VALUE=\"" + std::to_string(line % 97) + "\"/>\n";
    out.resize(static_cast<size_t>(size));
    return out;
}

std::string random(int64_t size, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::string out(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i + 8 <= out.size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(&out[i], &v, 8);
    }
    return out;
}

// The self-check's archive: a byte in the middle of a member's data
// flipped, so a sound extraction refuses it or writes other bytes.
bool spoil(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f)
        return false;
    bool ok = std::fseek(f, kArchiveBytes / 4, SEEK_SET) == 0;
    const int c = ok ? std::fgetc(f) : EOF;
    ok = c != EOF && std::fseek(f, kArchiveBytes / 4, SEEK_SET) == 0 && std::fputc(c ^ 0x55, f) != EOF;
    return std::fclose(f) == 0 && ok;
}

bool writeArchive(const std::string& path)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (int i = 0; i < 2 * kMembersEach && ok; ++i) {
        const bool text = i % 2 == 0;
        const std::string name = (text ? "text/part" : "bin/part") + std::to_string(i) + (text ? ".xml" : ".bin");
        const std::string body = text ? compressible(kMember, i) : random(kMember, static_cast<unsigned>(i));
        benchfetch::Digest& digest = bed().members[name];
        digest.size = body.size();
        digest.hash = benchfetch::hashBytes(
            reinterpret_cast<const unsigned char*>(body.data()), body.size(), 0xcbf29ce484222325ull);
        zip_fileinfo info{};
        ok = zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 1)
                == ZIP_OK
            && zipWriteInFileInZip(zip, body.data(), static_cast<unsigned>(body.size())) == ZIP_OK
            && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok && (!benchbudget::broken() || spoil(path));
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

pid_t startPeer(const std::string& folder)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string address = "[::1]:" + std::to_string(kPeerPort);
        execlp("in.tftpd", "in.tftpd", "-6", "-L", "-a", address.c_str(), "-u", "root", "-s", folder.c_str(),
            static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Empty when the namespace is up, else why not.
std::string setUpNetwork()
{
    const std::string why = benchbed::ownNamespace();
    if (!why.empty())
        return why;
    // tftp-hpa resolves "::1" with AI_ADDRCONFIG: it wants an IPv6 address
    // beside the loopback's.
    if (std::system("ip link add qmav0 type veth peer name qmav1"
                    " && ip addr add fd51::1/64 dev qmav0 nodad && ip link set qmav0 up && ip link set qmav1 up")
        != 0)
        return "the namespace's IPv6 address did not come up";
    return {};
}

// Empty when extractAll and unzip can be compared, else why not.
std::string setUpArchive()
{
    Bed& b = bed();
    b.archive = b.folder + "/package.zip";
    if (!writeArchive(b.archive))
        return "the archive could not be written";
    return benchbed::missingPrograms({"unzip"});
}

// Empty when our server and in.tftpd serve big.bin, else why not.
std::string setUpTftp()
{
    Bed& b = bed();
    std::string why = benchbed::missingPrograms({"in.tftpd", "tftp"});
    if (why.empty())
        why = setUpNetwork();
    if (!why.empty())
        return why;
    const std::string served = b.folder + "/served";
    std::error_code failed;
    std::filesystem::create_directory(served, failed);
    if (failed || !writeFile(served + "/big.bin", random(kTftpFile, 99))
        || !benchfetch::digestOf(served + "/big.bin", &b.served))
        return "the served file could not be written";
    // Broken for the self-check: an address the namespace lacks.
    const QHostAddress address(benchbudget::brokenStart() ? QStringLiteral("2001:db8::1") : QStringLiteral("::1"));
    auto server = std::make_unique<TFTPServer_Mavik>();
    if (!server->setFile(QString::fromStdString(served + "/big.bin"), QString(), QString::fromStdString(served)))
        return "our Mavik TFTP server refused its file";
    if (!server->start(address, nullptr))
        return "our Mavik TFTP server did not start on " + address.toString().toStdString();
    server->moveToThread(&b.thread);
    b.server = server.release(); // deleted on its thread by tearDown()
    b.thread.start();
    b.peer = startPeer(served);
    if (b.peer < 0 || !benchfetch::waitListening(b.peer, kPeerPort))
        return "in.tftpd did not listen on port " + std::to_string(kPeerPort);
    return {};
}

void setUp()
{
    Bed& b = bed();
    std::string pattern = benchtemp::pattern("bench-mavik-");
    if (!mkdtemp(pattern.data())) {
        b.unzipNotReady = b.tftpNotReady = "no temporary folder";
        return;
    }
    b.folder = pattern;
    b.unzipNotReady = setUpArchive();
    b.tftpNotReady = setUpTftp();
}

void tearDown()
{
    Bed& b = bed();
    if (b.peer > 0) {
        kill(b.peer, SIGTERM);
        waitpid(b.peer, nullptr, 0);
    }
    if (b.server) {
        QMetaObject::invokeMethod(b.server, "deleteLater");
        b.thread.quit();
        b.thread.wait();
    }
    if (!b.folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(b.folder, ignored);
    }
}

// Empty when `dest` holds exactly the archive's members (names, sizes and
// digests), else what differs.
std::string checkExtracted(const std::string& dest)
{
    std::map<std::string, benchfetch::Digest> found;
    std::error_code failed;
    for (auto it = std::filesystem::recursive_directory_iterator(dest, failed);
         !failed && it != std::filesystem::recursive_directory_iterator(); it.increment(failed)) {
        if (it->is_regular_file()
            && !benchfetch::digestOf(it->path().string(), &found[it->path().lexically_relative(dest).string()]))
            return it->path().string() + ": unreadable";
    }
    if (failed)
        return dest + ": " + failed.message();
    for (const auto& [name, digest] : bed().members) {
        const auto got = found.find(name);
        if (got == found.end())
            return name + " missing";
        if (got->second.size != digest.size)
            return name + ": " + std::to_string(got->second.size) + " bytes of " + std::to_string(digest.size);
        if (!(got->second == digest))
            return name + ": the bytes differ from the member's";
    }
    if (found.size() != bed().members.size())
        return std::to_string(found.size()) + " files for " + std::to_string(bed().members.size()) + " members";
    return {};
}

void removeDest(const std::string& dest)
{
    std::error_code ignored;
    std::filesystem::remove_all(dest, ignored);
}

double extractOurs(std::string* error)
{
    const std::string dest = bed().folder + "/ours";
    removeDest(dest);
    const auto start = benchpair::Clock::now();
    Decompress decompress;
    QStringList files;
    if (!decompress.extractAll(QString::fromStdString(bed().archive), QString::fromStdString(dest + "/"), &files)) {
        *error = decompress.lastError().toStdString();
        return -1;
    }
    const double seconds = benchpair::secondsSince(start);
    *error = checkExtracted(dest);
    if (error->empty() && files.size() != 2 * kMembersEach)
        *error = std::to_string(files.size()) + " names returned for " + std::to_string(2 * kMembersEach) + " members";
    return error->empty() ? seconds : -1;
}

double extractUnzip(std::string* error)
{
    const std::string dest = bed().folder + "/unzip";
    removeDest(dest);
    const std::string command = "unzip -q -o '" + bed().archive + "' -d '" + dest + "'";
    const auto start = benchpair::Clock::now();
    if (std::system(command.c_str()) != 0) {
        *error = "unzip failed";
        return -1;
    }
    const double seconds = benchpair::secondsSince(start);
    *error = checkExtracted(dest);
    return error->empty() ? seconds : -1;
}

// extractAll and unzip in turn in every iteration.
void BM_ExtractAllVsUnzip(benchmark::State& state)
{
    if (benchbed::refuse(state, bed().unzipNotReady))
        return;
    benchpair::run(state, static_cast<double>(kArchiveBytes), extractOurs, extractUnzip);
    state.SetBytesProcessed(state.iterations() * kArchiveBytes);
}

// One fetch of big.bin from `port`, checked against the served file.
double fetch(uint16_t port, std::string* error)
{
    const std::string into = bed().folder + "/got.bin";
    return benchfetch::timedFetch({"::1", port}, "big.bin", {into}, bed().served, error);
}

// Our server and in.tftpd in turn in every iteration.
void BM_TftpOursVsInTftpd(benchmark::State& state)
{
    if (benchbed::refuse(state, bed().tftpNotReady))
        return;
    const uint16_t ours = bed().server->port();
    benchpair::run(
        state, static_cast<double>(kTftpFile), [&](std::string* error) { return fetch(ours, error); },
        [](std::string* error) { return fetch(kPeerPort, error); });
    state.SetBytesProcessed(state.iterations() * kTftpFile);
}

BENCHMARK(BM_ExtractAllVsUnzip)->Iterations(benchbudget::rounds(5))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TftpOursVsInTftpd)->Iterations(benchbudget::rounds(5))->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    setUp();
    for (const std::string& why : {bed().unzipNotReady, bed().tftpNotReady})
        if (!why.empty())
            std::fprintf(stderr, "Mavik bench: %s\n", why.c_str());
    benchmark::RunSpecifiedBenchmarks();
    tearDown();
    benchmark::Shutdown();
    return 0;
}
