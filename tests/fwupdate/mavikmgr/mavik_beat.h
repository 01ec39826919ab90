// A Mavik unit's heartbeat from loopback, as the manager's tests and
// benchmarks hand it to the workgroup document.
#pragma once

#include "fwupdate/mavikmgr/mavik_manager.h"
#include "fwupdate/workgroup/wg_heartbeat.h"

#include <QString>

#include <cstdint>

namespace maviktest {

// status is the unit's session state; held, the workgroup that holds it
// (0: none).
inline WG::HeartbeatInfo unitBeat(
    uint64_t dev, const QString& idText, uint16_t port, uint16_t status, uint64_t held, uint32_t scope)
{
    WG::HeartbeatInfo r;
    r.deviceId = dev;
    r.mac = dev >> 16;
    r.modelCode = MAVIK_MODEL_CODE;
    r.workgroupId = held;
    r.statusWord = status;
    r.sessionPort = port;
    r.value28 = 0x02010000; // V201a
    r.announcedWord = 300;
    r.scopeId = scope;
    r.addressText = "0000:0000:0000:0000:0000:0000:0000:0001";
    r.deviceIdText = idText;
    return r;
}

} // namespace maviktest
