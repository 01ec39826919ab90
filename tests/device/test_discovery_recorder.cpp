// The table of present units, driven through the engine's callback with
// engine records and ticks given by hand: one scenario per row.
#include "tests/device/discovery_records.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>

#include <vector>

using namespace Quil;
using disctest::Announcement;
using disctest::keyOf;
using disctest::serviceOf;
using disctest::SignalLog;

namespace {

// One input to the recorder: an alive or gone report of an announcement, or a number of ageing
// ticks. ticks defaults to 1, so report steps need not set it.
struct Step {
    enum Kind { Alive, Gone, Tick } kind;
    Announcement a;
    int ticks = 1;
};

Step alive(const Announcement& a)
{
    return {Step::Alive, a};
}
Step gone(const Announcement& a)
{
    return {Step::Gone, a};
}
Step ticks(int n)
{
    // A Tick step carries an empty announcement, which the test loop never turns into a service.
    return {Step::Tick, {}, n};
}

// Units built from a unit id alone share one MAC and one address, so they collide on both.
Announcement unit(
    const std::string& unitId, const std::string& mac = "02:53:00:00:00:0a", const std::string& address = "198.18.0.2")
{
    Announcement a;
    a.unitId = unitId;
    a.mac = mac;
    a.address = address;
    return a;
}

// Takes the announcement by value, so the named constants below stay as they are while each row
// changes a copy.
template <typename F> Announcement with(Announcement a, F change)
{
    change(a);
    return a;
}

const Announcement kA = unit("J001");
// Same MAC and unit id as kA but another address: same key, new address.
const Announcement kAMoved = unit("J001", "02:53:00:00:00:0a", "198.18.0.3");
// Same MAC and address as kA under another unit id, which gives another key.
const Announcement kARenamed = unit("J002");
const Announcement kB = unit("J002", "02:53:00:00:00:0b", "198.18.0.4");
// Another MAC on kA's default address.
const Announcement kBOnA = unit("J005", "02:53:00:00:00:0b");
// Another host announcing the address of kA from its own address.
const Announcement kBOnAElsewhere = with(kBOnA, [](Announcement& a) { a.sender = "198.18.0.9"; });
const std::string kKeyA = keyOf(kA);
// That host announcing its own address again, without falling silent.
const Announcement kBOwn = with(kBOnAElsewhere, [](Announcement& a) { a.address = "198.18.0.9"; });
// A host with kA's unit id and another MAC, on kA's address, then on its own.
const Announcement kCOnA = with(unit("J001", "02:53:00:00:00:0c"), [](Announcement& a) { a.sender = "198.18.0.9"; });
const Announcement kCOwn = with(kCOnA, [](Announcement& a) { a.address = "198.18.0.9"; });

// Steps are fed in order. Signals are expected in order as "found key", "lost key" or "dup newKey
// presentKey address". Table rows are expected in the order devices() yields them.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> emitted;
    std::vector<std::string> table; // "key address id model"
};

// Worked ageing: after alive then gone, nine ticks keep kA and the tenth drops it. A fresh alive
// within those ticks ends the ageing with no signal. A second gone report does not reset the
// count, so five plus five ticks still lose the unit. Unit ids are a J in either case, followed by
// hex digits that must fit 16 bits: "j01f" gives 0x1f, while "J10001" and "X01F" are refused.
const Scenario kScenarios[] = {
    {"a new unit is found", {alive(kA)}, {"found " + kKeyA}, {kKeyA + " 198.18.0.2 0x1 BroxL-D"}},
    {"two units", {alive(kA), alive(kB)}, {"found " + kKeyA, "found " + keyOf(kB)},
        {kKeyA + " 198.18.0.2 0x1 BroxL-D", keyOf(kB) + " 198.18.0.4 0x2 BroxL-D"}},
    {"an unchanged announcement says nothing", {alive(kA), alive(kA)}, {"found " + kKeyA},
        {kKeyA + " 198.18.0.2 0x1 BroxL-D"}},
    {"a new address: lost, then found under the same key", {alive(kA), alive(kAMoved)},
        {"found " + kKeyA, "lost " + kKeyA, "found " + kKeyA}, {kKeyA + " 198.18.0.3 0x1 BroxL-D"}},
    {"the same unit with a new unit id", {alive(kA), alive(kARenamed)},
        {"found " + kKeyA, "lost " + kKeyA, "found " + keyOf(kARenamed)},
        {keyOf(kARenamed) + " 198.18.0.2 0x2 BroxL-D"}},
    {"another MAC on a present unit's address evicts it and is not taken", {alive(kA), alive(kBOnA)},
        {"found " + kKeyA, "dup " + keyOf(kBOnA) + " " + kKeyA + " 198.18.0.2", "lost " + kKeyA}, {}},
    {"an evicted unit still announcing is found again once the other host is gone",
        {alive(kA), alive(kBOnAElsewhere), ticks(3), gone(kBOnAElsewhere), ticks(10)},
        {"found " + kKeyA, "dup " + keyOf(kBOnA) + " " + kKeyA + " 198.18.0.2", "lost " + kKeyA, "found " + kKeyA},
        {kKeyA + " 198.18.0.2 0x1 BroxL-D"}},
    {"an evicted unit stays out while the other host announces", {alive(kA), alive(kBOnAElsewhere), ticks(20)},
        {"found " + kKeyA, "dup " + keyOf(kBOnA) + " " + kKeyA + " 198.18.0.2", "lost " + kKeyA}, {}},
    {"once the evicted unit fell silent, the other host is taken",
        {alive(kA), alive(kBOnAElsewhere), gone(kA), ticks(10)},
        {"found " + kKeyA, "dup " + keyOf(kBOnA) + " " + kKeyA + " 198.18.0.2", "lost " + kKeyA,
            "found " + keyOf(kBOnA)},
        {keyOf(kBOnA) + " 198.18.0.2 0x5 BroxL-D"}},
    {"an evicted unit is taken back once the other host announces its own address",
        {alive(kA), alive(kBOnAElsewhere), alive(kBOwn)},
        {"found " + kKeyA, "dup " + keyOf(kBOnA) + " " + kKeyA + " 198.18.0.2", "lost " + kKeyA, "found " + kKeyA,
            "found " + keyOf(kBOnA)},
        {kKeyA + " 198.18.0.2 0x1 BroxL-D", keyOf(kBOnA) + " 198.18.0.9 0x5 BroxL-D"}},
    {"an evicted unit is found before a host with its unit id that leaves its address",
        {alive(kA), alive(kCOnA), alive(kCOwn)},
        {"found " + kKeyA, "dup " + keyOf(kCOnA) + " " + kKeyA + " 198.18.0.2", "lost " + kKeyA, "found " + kKeyA,
            "found " + keyOf(kCOnA)},
        {kKeyA + " 198.18.0.2 0x1 BroxL-D", keyOf(kCOnA) + " 198.18.0.9 0x1 BroxL-D"}},
    {"an evicted unit briefly silent keeps its address from the other host",
        {alive(kA), alive(kBOnAElsewhere), gone(kA), ticks(3), alive(kA), ticks(20), alive(kBOwn)},
        {"found " + kKeyA, "dup " + keyOf(kBOnA) + " " + kKeyA + " 198.18.0.2", "lost " + kKeyA, "found " + kKeyA,
            "found " + keyOf(kBOnA)},
        {kKeyA + " 198.18.0.2 0x1 BroxL-D", keyOf(kBOnA) + " 198.18.0.9 0x5 BroxL-D"}},
    {"a unit back at the address it held first is not the one named as the duplicate",
        {alive(kA), alive(kBOnAElsewhere), gone(kA), alive(kBOwn), alive(kBOnAElsewhere), alive(kA)},
        {"found " + kKeyA, "dup " + keyOf(kBOnA) + " " + kKeyA + " 198.18.0.2", "lost " + kKeyA,
            "found " + keyOf(kBOnA), "lost " + keyOf(kBOnA), "found " + keyOf(kBOnA),
            "dup " + keyOf(kBOnA) + " " + kKeyA + " 198.18.0.2", "lost " + keyOf(kBOnA)},
        {}},
    {"the old address going silent does not age a unit that moved", {alive(kA), alive(kAMoved), gone(kA), ticks(10)},
        {"found " + kKeyA, "lost " + kKeyA, "found " + kKeyA}, {kKeyA + " 198.18.0.3 0x1 BroxL-D"}},
    {"a moved unit going silent at its new address is lost",
        {alive(kA), alive(kAMoved), gone(kA), gone(kAMoved), ticks(10)},
        {"found " + kKeyA, "lost " + kKeyA, "found " + kKeyA, "lost " + kKeyA}, {}},
    {"gone: still present after nine ticks", {alive(kA), gone(kA), ticks(9)}, {"found " + kKeyA},
        {kKeyA + " 198.18.0.2 0x1 BroxL-D"}},
    {"gone: lost on the tenth tick", {alive(kA), gone(kA), ticks(9), ticks(1)}, {"found " + kKeyA, "lost " + kKeyA},
        {}},
    {"back within nine ticks: no signal, ageing ends", {alive(kA), gone(kA), ticks(9), alive(kA), ticks(20)},
        {"found " + kKeyA}, {kKeyA + " 198.18.0.2 0x1 BroxL-D"}},
    {"a second gone report does not restart the count", {alive(kA), gone(kA), ticks(5), gone(kA), ticks(5)},
        {"found " + kKeyA, "lost " + kKeyA}, {}},
    {"gone for a unit never found ages out silently", {gone(kA), ticks(10)}, {}, {}},
    {"the maker in another case", {alive(with(kA, [](Announcement& a) { a.maker = "VALDOR"; }))}, {"found " + kKeyA},
        {kKeyA + " 198.18.0.2 0x1 BroxL-D"}},
    {"another maker", {alive(with(kA, [](Announcement& a) { a.maker = "Acme"; }))}, {}, {}},
    {"an unknown model", {alive(with(kA, [](Announcement& a) { a.model = "BroxX-D"; }))}, {}, {}},
    {"a known model with bytes after a NUL",
        {alive(with(kA, [](Announcement& a) { a.model = std::string("BroxL-D\0x", 9); }))}, {}, {}},
    {"a model name in another case", {alive(with(kA, [](Announcement& a) { a.model = "broxl-d"; }))}, {}, {}},
    {"every family's model", {alive(with(kA, [](Announcement& a) { a.model = "PellM-D2"; }))}, {"found " + kKeyA},
        {kKeyA + " 198.18.0.2 0x1 PellM-D2"}},
    {"an IPv6 host",
        {alive(with(kA,
            [](Announcement& a) {
                // An IPv6 address kind is refused even with a well-formed address.
                a.kind = JSDP_ADDRESS_KIND_IPV6;
                a.address = "fd00::2";
            }))},
        {}, {}},
    {"\"_jpa-scpX\"", {alive(with(kA, [](Announcement& a) { a.type = "_jpa-scpX"; }))}, {}, {}},
    {"\"_jpa-sc\"", {alive(with(kA, [](Announcement& a) { a.type = "_jpa-sc"; }))}, {}, {}},
    {"two strings only",
        {alive(with(kA,
            [](Announcement& a) {
                // The literal is split so that the hex escape ends at 07 instead of swallowing the
                // B that follows. With no third string, the block is refused.
                a.block = "\x06Valdor\x07"
                          "BroxL-D";
            }))},
        {}, {}},
    {"a string past the end",
        {alive(with(kA,
            [](Announcement& a) {
                // The third string's length byte claims five bytes where only three remain, so the
                // block is refused.
                a.block = "\x06Valdor\x07"
                          "BroxL-D\x05J00";
            }))},
        {}, {}},
    {"bytes after the third string are ignored",
        {alive(with(kA,
            [](Announcement& a) {
                // The length byte covers exactly "J001", so the bytes after it never reach the
                // unit id.
                a.block = "\x06Valdor\x07"
                          "BroxL-D\x04J001tail";
            }))},
        {"found " + kKeyA}, {kKeyA + " 198.18.0.2 0x1 BroxL-D"}},
    {"unit id \"j01f\" with a lower-case prefix", {alive(unit("j01f"))}, {"found j01f-02:53:00:00:00:0a"},
        {"j01f-02:53:00:00:00:0a 198.18.0.2 0x1f BroxL-D"}},
    {"unit id \"JFFFF\"", {alive(unit("JFFFF"))}, {"found JFFFF-02:53:00:00:00:0a"},
        {"JFFFF-02:53:00:00:00:0a 198.18.0.2 0xffff BroxL-D"}},
    {"unit id \"X01F\"", {alive(unit("X01F"))}, {}, {}},
    {"unit id \"J\"", {alive(unit("J"))}, {}, {}},
    {"unit id \"JZZ\"", {alive(unit("JZZ"))}, {}, {}},
    {"unit id \"J10001\" overflows 16 bits", {alive(unit("J10001"))}, {}, {}},
    {"unit id \"J-1\"", {alive(unit("J-1"))}, {}, {}},
    {"a bad unit id from a present unit does not evict it", {alive(kA), alive(unit("JZZ")), alive(unit("J10001"))},
        {"found " + kKeyA}, {kKeyA + " 198.18.0.2 0x1 BroxL-D"}},
};

// Parameterized over kScenarios, giving one test per row.
class DeviceDiscoveryRecorder : public ::testing::TestWithParam<Scenario> { };

// Formats an entry in the scenario's table layout. The id is printed in lower-case hex without
// padding, so 0x1F reads "0x1f" and 0xFFFF reads "0xffff".
std::string tableLine(const DeviceEntry& e)
{
    char id[16];
    snprintf(id, sizeof id, "0x%x", e.id);
    return (e.key + " " + e.address + " " + QString::fromLatin1(id) + " " + e.model).toStdString();
}

TEST_P(DeviceDiscoveryRecorder, Scenario)
{
    const Scenario& s = GetParam();
    ScpRecorder recorder;
    SignalLog log(&recorder);
    // Steps run in order on this thread. Ticks are driven by direct calls instead of the ageing
    // timer, so no event loop is involved.
    for (const Step& step : s.steps) {
        if (step.kind == Step::Tick) {
            for (int i = 0; i < step.ticks; ++i)
                recorder.removeCheckTime();
            continue;
        }
        const JsdpService service = serviceOf(step.a);
        // Alive passes 1 and Gone passes 0 as the second argument to onService, the same callback
        // the engine uses.
        ScpRecorder::onService(&service, step.kind == Step::Alive ? 1 : 0, &recorder);
    }
    // The log is read straight after the steps with no event processing. The expected lists
    // therefore rely on the recorder's own signals reaching the log as they are emitted.
    std::vector<std::string> emitted;
    for (const QString& line : log.lines)
        emitted.push_back(line.toStdString());
    EXPECT_EQ(s.emitted, emitted);

    std::vector<std::string> table;
    for (const DeviceEntry& e : recorder.devices()) {
        table.push_back(tableLine(e));
        EXPECT_EQ(kScpPort, e.port);
        // Checks that each key is the unit id, a dash and the MAC part, whatever the row.
        EXPECT_EQ(e.key, e.unitId + "-" + macPartOfKey(e.key));
    }
    EXPECT_EQ(s.table, table);
    // Every unit that was let go has left the ageing table as well.
    for (auto it = recorder.ageingCounts().cbegin(); it != recorder.ageingCounts().cend(); ++it)
        EXPECT_LT(it.value(), kDefaultAgeingTicks) << it.key().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceDiscoveryRecorder, ::testing::ValuesIn(kScenarios),
    [](const ::testing::TestParamInfo<Scenario>& info) {
        // The index comes first, which keeps names unique even if two row names sanitize alike.
        // Each non-alphanumeric character becomes an underscore, since test names allow only
        // letters, digits and underscores.
        std::string name = std::to_string(info.index) + "_";
        for (const char* c = info.param.name; *c; ++c)
            name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(DeviceDiscoveryRecorderTable, LooksUpOneUnitAndFailsForAnUnknownKey)
{
    ScpRecorder recorder;
    const JsdpService service = serviceOf(unit("J01F"));
    ScpRecorder::onService(&service, 1, &recorder);
    DeviceEntry entry;
    // Lookup uses the full key, so the same unit id with a MAC ending in 0b misses.
    ASSERT_EQ(DEV_OK, recorder.findDevice("J01F-02:53:00:00:00:0a", &entry));
    EXPECT_EQ("J01F", entry.unitId);
    EXPECT_EQ("198.18.0.2", entry.address);
    EXPECT_EQ(0x1F, entry.id);
    EXPECT_EQ(DEV_E_FAIL, recorder.findDevice("J01F-02:53:00:00:00:0b", &entry));
    // clear() empties the table, so the key that was just found now fails.
    recorder.clear();
    EXPECT_EQ(DEV_E_FAIL, recorder.findDevice("J01F-02:53:00:00:00:0a", &entry));
}

TEST(DeviceDiscoveryRecorderTable, TheAgeingTimerTicksOnTheEventLoop)
{
    ScpRecorder recorder;
    SignalLog log(&recorder);
    // These ageing settings let a gone unit age out well within the five-second wait below.
    recorder.setAgeing(5, 3);
    ASSERT_EQ(DEV_OK, recorder.startAgeingTimer());
    // A second start while the timer is running returns the failure code, and so does the second
    // stop further down.
    EXPECT_EQ(DEV_E_FAIL, recorder.startAgeingTimer());
    const JsdpService service = serviceOf(kA);
    ScpRecorder::onService(&service, 1, &recorder);
    ScpRecorder::onService(&service, 0, &recorder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (log.lines.size() < 2 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(
        QStringList({"found " + QString::fromStdString(kKeyA), "lost " + QString::fromStdString(kKeyA)}), log.lines);

    ASSERT_EQ(DEV_OK, recorder.stopAgeingTimer());
    EXPECT_EQ(DEV_E_FAIL, recorder.stopAgeingTimer());
    ScpRecorder::onService(&service, 1, &recorder);
    ScpRecorder::onService(&service, 0, &recorder);
    // With the timer stopped, 50 ms of events bring no tick, so the unit reported gone stays in
    // the table.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(1, recorder.devices().size()) << "no tick while the timer is stopped";
}

TEST(DeviceDiscoveryRecorderTable, TheProcessWideRecorderBelongsToTheApplication)
{
    ScpRecorder* recorder = ScpRecorder::instance();
    ASSERT_NE(nullptr, recorder);
    EXPECT_EQ(recorder, ScpRecorder::instance());
    // The shared recorder is parented to the application object, so Qt deletes it together with
    // that object rather than any test doing so.
    EXPECT_EQ(QCoreApplication::instance(), recorder->parent());
}

} // namespace
