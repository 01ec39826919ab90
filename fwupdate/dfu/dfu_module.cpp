// The front's life, its start operations and the device list.
#include "fwupdate/dfu/dfu.h"
#include "fwupdate/dfu/dfu_internal.h"

#include "pbd/jlib/jlib_log.h"
#include "pbd/jlib/jlib_result.h"

#include <cstdio>
#include <cstring>

namespace {

// Guards g_instance alone; each module's own fields are guarded by its m_lock.
std::mutex g_instanceLock;
// Set by the constructor. The destructor clears it only when it still points at that object, so a
// module registered since then is kept.
DanteFirmwareUpdateModule* g_instance = nullptr;

} // namespace

// Returns with the lock held, so the pointer written to *out cannot be cleared by the destructor
// until the returned lock is released.
std::unique_lock<std::mutex> dfu_lockInstance(DanteFirmwareUpdateModule** out)
{
    std::unique_lock<std::mutex> guard(g_instanceLock);
    *out = g_instance;
    return guard;
}

DanteFirmwareUpdateModule::DanteFirmwareUpdateModule()
{
    // Every slot starts with the placeholder record before the instance is published below.
    for (Slot& slot : m_slots)
        slot.info = initialFileInfo();
    std::lock_guard<std::mutex> guard(g_instanceLock);
    g_instance = this;
}

DanteFirmwareUpdateModule::~DanteFirmwareUpdateModule()
{
    // Once the agent's task has ended no callback can start; one already
    // running holds the instance lock until it is done.
    dfa_terminate();
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        if (g_instance == this)
            g_instance = nullptr;
    }
    // Taken out under m_lock but destroyed after it is released, as in releaseTftp.
    takeTftp().reset();
    // m_target goes back to -1 together with the list.
    clearDfuDeviceInfo();
}

DntFileInfo DanteFirmwareUpdateModule::initialFileInfo()
{
    DntFileInfo info{};
    // Eight bytes are the seven letters and the terminating zero, so both fields read as
    // terminated strings; the rest of the record stays zeroed.
    std::memcpy(info.platform, "NoModel", 8);
    std::memcpy(info.manf_id, "NoModel", 8);
    return info;
}

IDfuAppCallback* DanteFirmwareUpdateModule::callback() const
{
    // InitializeDfa writes m_callback under m_lock, so it is read under the same lock.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_callback;
}

DfuResult DanteFirmwareUpdateModule::InitializeDfa(IDfuAppCallback* callback, const uint8_t* mac)
{
    // Checked before anything is stored, so a rejected call leaves the previous callback and
    // address in place.
    if (callback == nullptr || mac == nullptr)
        return DFU_E_FAIL;
    {
        // Stored before dfa_init runs; a failing init leaves them set.
        std::lock_guard<std::mutex> guard(m_lock);
        m_callback = callback;
        std::memcpy(m_mac, mac, sizeof m_mac);
    }
    uint16_t reqId = 0;
    // Each known agent error maps to its own result and any other code becomes DFU_E_FAIL. Only
    // success sets m_dfaReady, which InitializeTftp requires.
    switch (dfa_init(&DanteFirmwareUpdateModule::dfaCallback, &reqId)) {
    case DFA_ERR_NOERR:
        m_dfaReady = true;
        return DFU_OK;
    case DFA_ERR_DUP_INIT:
        return DFU_E_DUP_INIT;
    case DFA_ERR_PARAM:
        return DFU_E_PARAM;
    case DFA_ERR_CONMON_ABSENT:
        return DFU_E_CONMON_ABSENT;
    case DFA_ERR_EXIT:
        return DFU_E_EXIT;
    default:
        return DFU_E_FAIL;
    }
}

std::unique_ptr<TFTPServer> DanteFirmwareUpdateModule::takeTftp()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Cleared under the same lock that empties m_tftp.
    m_tftpReady = false;
    return std::move(m_tftp);
}

void DanteFirmwareUpdateModule::releaseTftp()
{
    // Destroyed outside the lock: the server waits for a running transfer
    // event, which may be waiting for the lock.
    takeTftp().reset();
}

DfuResult DanteFirmwareUpdateModule::InitializeTftp(
    const uint8_t* ipv4, uint16_t port, const char16_t* path0, const char16_t* path1)
{
    if (!m_dfaReady) {
        jlib_log("[ERROR] InitializeTftp: DFA has not initialized");
        return DFU_E_FAIL;
    }
    // Any earlier server is removed first, so a call that fails below leaves no server running.
    releaseTftp();
    if (ipv4 == nullptr) {
        jlib_log("[ERROR] InitializeTftp: setTftpIpAddr");
        return DFU_E_FAIL;
    }
    {
        // Stored before setDanteFilePath, because applyDanteFiles copies these into the agent's
        // settings.
        std::lock_guard<std::mutex> guard(m_lock);
        std::memcpy(m_tftpIpv4, ipv4, sizeof m_tftpIpv4);
        m_tftpPort = port;
    }
    if (const DfuResult r = setDanteFilePath(path0, path1); r != DFU_OK) {
        jlib_log("[ERROR] InitializeTftp: setDanteFilePath");
        return r;
    }
    std::array<char16_t, DFA_DNT_NAME_CHARS> folder;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Copied under the lock and used without it, since createTftpServer takes m_lock itself.
        folder = m_folder;
    }
    if (const DfuResult r = createTftpServer(folder); r != DFU_OK) {
        jlib_log("[ERROR] InitializeTftp: CreateTftpServer");
        return r;
    }
    m_tftpReady = true;
    return DFU_OK;
}

DfuResult DanteFirmwareUpdateModule::createTftpServer(const std::array<char16_t, DFA_DNT_NAME_CHARS>& folder)
{
    std::string root;
    // A folder with a lone surrogate is refused. The size is checked before the slash is added, so
    // the root passed on is at most DFU_ROOT_BYTES bytes including its slash.
    if (!dfu_utf16ToUtf8(folder.data(), folder.size(), &root) || root.size() >= DFU_ROOT_BYTES)
        return DFU_E_FAIL;
    root += '/';
    char address[16];
    uint16_t port;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::snprintf(
            address, sizeof address, "%d.%d.%d.%d", m_tftpIpv4[0], m_tftpIpv4[1], m_tftpIpv4[2], m_tftpIpv4[3]);
        port = m_tftpPort;
    }
    auto server = std::make_unique<TFTPServer>();
    if (server->setup(address, port, root.c_str(), this) != TFTP_OK)
        return DFU_E_FAIL;
    TFTPServer* running = server.get();
    {
        // In place before it starts, so its first event finds it.
        std::lock_guard<std::mutex> guard(m_lock);
        m_tftp = std::move(server);
    }
    // releaseTftp takes the server back out of m_tftp and destroys it outside the lock.
    if (running->start() != TFTP_OK) {
        releaseTftp();
        return DFU_E_FAIL;
    }
    return DFU_OK;
}

int32_t DanteFirmwareUpdateModule::transferEvent(uint16_t childId, uint32_t event)
{
    IDfuAppCallback* target;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Once takeTftp has emptied m_tftp, events that still arrive are refused here and never
        // reach the application.
        if (m_tftp == nullptr)
            return DFU_E_FAIL;
        target = m_callback;
    }
    // Only events in the STARTED to BLOCK_SENT range are passed on, and the call is made after
    // m_lock is released.
    if (event >= TFTP_EVENT_STARTED && event <= TFTP_EVENT_BLOCK_SENT && target != nullptr)
        target->dfuSendDataCallback(childId, event);
    return DFU_OK;
}

uint32_t DanteFirmwareUpdateModule::getTftpChildBytes(uint16_t childId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Without a server the count is 0.
    return m_tftp != nullptr ? m_tftp->bytesSentByChild(childId) : 0;
}

DfuResult DanteFirmwareUpdateModule::reqDeviceList()
{
    // Emptied first: a device reported right after the post must stay.
    clearDfuDeviceInfo();
    uint16_t reqId = 0;
    const DfaResult r = dfa_req_get_device_list(DFU_LIST_WINDOW_SECONDS, &reqId);
    // An agent error is logged and returned as it is, and m_listing is left unchanged.
    if (r != DFA_ERR_NOERR) {
        jlib_log("[ERROR] request device list. Function is DanteFirmwareUpdateModule::reqDeviceList()");
        return r;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Set only once the agent has accepted the request.
    m_listing = 1;
    return DFU_OK;
}

DfuResult DanteFirmwareUpdateModule::setTargetDevice(const char* name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // findDevice reads m_devices without locking, so it runs here inside m_lock. m_target is an
    // index into m_devices and stays valid until clearDfuDeviceInfo resets it.
    const int index = findDevice(name);
    if (index < 0)
        return DFU_E_FAIL;
    m_target = index;
    return DFU_OK;
}

DfuResult DanteFirmwareUpdateModule::reqStartUpdateTargetDevice()
{
    // One byte past the name size, zeroed, so the name stays terminated.
    char name[DFA_DEVICE_NAME_SIZE + 1] = {};
    getTargetDeviceName(name, sizeof name);
    uint16_t reqId = 0;
    const DfaResult r = dfa_req_start_update(name, &reqId);
    if (r != DFA_ERR_NOERR)
        jlib_log("[ERROR] request start update. Function is DanteFirmwareUpdateModule::reqStartUpdateTargetDevice()");
    return r;
}

void DanteFirmwareUpdateModule::addDfuDevice(const DfaDeviceInfo& info)
{
    // The extra zeroed byte terminates the name for the log even when info.name fills all
    // DFA_DEVICE_NAME_SIZE bytes.
    char name[DFA_DEVICE_NAME_SIZE + 1] = {};
    std::memcpy(name, info.name, DFA_DEVICE_NAME_SIZE);
    jlib_log("[DFU DEVICE LIST] addDfuDevice");
    jlib_log(name);
    DfuDevice node{};
    node.info = info;
    std::lock_guard<std::mutex> guard(m_lock);
    // Appended as reported: a device reported twice is listed twice, and findDevice returns the
    // first.
    m_devices.push_back(node);
}

void DanteFirmwareUpdateModule::clearDfuDeviceInfo()
{
    jlib_log("[DFU DEVICE LIST] clearDfuDeviceInfo");
    std::lock_guard<std::mutex> guard(m_lock);
    m_devices.clear();
    // Indexes into the old list would be stale, so the target is cleared with it.
    m_target = -1;
}

int DanteFirmwareUpdateModule::findDevice(const char* name) const
{
    char wanted[DFA_DEVICE_NAME_SIZE + 1] = {};
    // At most DFA_DEVICE_NAME_SIZE characters are kept and compared over the same width as the
    // stored names. A longer name therefore matches the device whose name equals its first
    // DFA_DEVICE_NAME_SIZE characters.
    if (name != nullptr)
        std::strncpy(wanted, name, DFA_DEVICE_NAME_SIZE);
    jlib_log("[TEMP] start dante devicelabel matching");
    jlib_log(wanted);
    // Linear search; the index of the first matching entry is returned.
    for (size_t i = 0; i < m_devices.size(); ++i) {
        jlib_log("[TEMP] matching... ");
        if (std::strncmp(wanted, m_devices[i].info.name, DFA_DEVICE_NAME_SIZE) == 0) {
            jlib_log("[TEMP] matched! ");
            return static_cast<int>(i);
        }
    }
    jlib_debugBreak(__FILE__, __LINE__);
    jlib_log("[ERROR] Cannot find Dante Device");
    return -1;
}

const DfuDevice* DanteFirmwareUpdateModule::device(const char* name) const
{
    const int index = findDevice(name);
    // The pointer points into m_devices and is valid only until the list next changes; findDevice
    // takes no lock here.
    return index < 0 ? nullptr : &m_devices[static_cast<size_t>(index)];
}
