// The socket events of one unit connection, handed to its SCP client. Every
// event reaches the client first (when there is one), so that it sees the
// link change before its owner reacts; the owner only learns that the link
// came up or went. Shared by the device link's and the firmware update's
// connection objects.
#pragma once

#include "pbd/vcom/vcom.h"

#include <cstdint>

namespace SCP {

class ScpClient;

class ScpLinkEvents : public VCOM::IVComCallback {
public:
    int32_t OnConnected(int32_t userId, uint8_t reserved) final;
    int32_t OnConnectionFailed(int32_t userId, uint8_t reserved, int32_t reason) final;
    int32_t OnDisconnected(int32_t userId, uint8_t reserved) final;
    int32_t OnReserved(int32_t userId, uint8_t reserved, int32_t value) final;
    int32_t OnReceive(int32_t userId, uint8_t reserved) final;
    int32_t OnSend(int32_t userId, uint8_t reserved) final;
    int32_t OnCommunicationFailed(int32_t userId, uint8_t reserved, int32_t reason) final;

protected:
    // The client the events go to; null while there is none.
    virtual ScpClient* linkClient() const = 0;
    // The TCP connection is up.
    virtual void linkUp() = 0;
    // The connection failed or closed.
    virtual void linkDown() = 0;
};

} // namespace SCP
