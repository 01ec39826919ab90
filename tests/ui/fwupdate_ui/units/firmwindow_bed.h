// The firmware update window's test bed: simulated units in a network
// namespace, each answering its update-mode connection (quillon_simunit)
// and, when asked, its command link (mfu_unit.py); the real rack owner on
// the bed's interface; the Dante agent on fakes of the Dante services.
#pragma once

#include "app/app_log.h"
#include "app/app_quilobject.h"
#include "app/app_rackobject.h"
#include "tests/fwupdate/dfu/dfu_fixture.h"
#include "tests/fwupdate/package/fwpkg_fixture.h"
#include "tests/support/gui/gui_support.h"
#include "tests/support/netns.h"
#include "tests/support/rack_fixture.h"
#include "tests/support/unit_process.h"
#include "tests/ui/fwupdate_ui/dante_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace fwwindowtest {

class FirmWindowBed : public fwpkgtest::PackageSandbox {
protected:
    static constexpr int kWaitMs = 15000;

    void SetUp() override
    {
        // Made before the agent's system is started, as the program does.
        rack = std::make_unique<racktest::RackFixture>(100, bedDiscovery());
        fwpkgtest::PackageSandbox::SetUp();
        const uint8_t mac[6] = {0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
        dante.install(mac, true);
    }
    void TearDown() override
    {
        EXPECT_TRUE(dante.remove());
        rack.reset();
        fwpkgtest::PackageSandbox::TearDown();
    }

    // Starts the units and, with knobs, their command links (one knob text
    // for all, or one per unit); the rack owner is put on the bed's
    // interface, where it finds the units by their announcements.
    bool startUnits(const std::vector<qtest::UnitSpec>& specs, const std::vector<std::string>& linkKnobs)
    {
        if (!bed.ready() || !units.start(specs)) {
            m_error = bed.ready() ? units.error() : bed.error();
            return false;
        }
        if (!linkKnobs.empty()) {
            std::vector<std::string> args = {"--work", work.path()};
            for (size_t i = 0; i < units.size(); ++i)
                args.insert(
                    args.end(), {"--unit", units[i].address() + "," + linkKnobs[std::min(i, linkKnobs.size() - 1)]});
            links = std::make_unique<qtest::ChildProcess>(bed.inPeer(qtest::pythonPeer("mfu_unit.py", args)));
            std::string line;
            if (!links->readLine(&line, 10000) || line != "READY") {
                m_error = "mfu_unit.py: " + line;
                return false;
            }
        }
        if (!rack->ready()) {
            m_error = "rack owner";
            return false;
        }
        core().setNetworkInterface(QString::fromLatin1(qtest::NetnsBed::kLocalMac),
            QString::fromLatin1(qtest::NetnsBed::kLocalAddress), false);
        if (!waitFound(units.size())) {
            m_error = "the rack owner did not find every unit";
            return false;
        }
        return true;
    }
    bool waitFound(size_t count)
    {
        return qtest::waitUntil(
            [&] {
                QMap<QString, Quil::DeviceEntry> found;
                core().getFoundDevices(&found);
                return found.size() == static_cast<int>(count);
            },
            kWaitMs);
    }
    Quil::QuilObject& core() { return rack->rack(); }
    static Quil::DiscoveryOptions bedDiscovery()
    {
        Quil::DiscoveryOptions o;
        o.ageingTickMs = 50;
        o.ageingTicks = 4;
        o.announcePeriodMs = 200;
        return o;
    }
    static QString keyOf(qtest::UnitProcess& unit) { return QString::fromStdString(unit.unitId() + "-" + unit.mac()); }
    std::string error() const { return m_error; }

    qtest::NetnsBed bed;
    qtest::UnitRack units{bed};
    qtest::TempDir work;
    std::unique_ptr<qtest::ChildProcess> links;
    std::unique_ptr<racktest::RackFixture> rack;
    fwwindowtest::DanteFakes dante;
    dfutest::TempLog log;
    std::string m_error;
};

} // namespace fwwindowtest
