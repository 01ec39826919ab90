/*
 * Implements the VCOM callback by forwarding each socket event to the client that linkClient()
 * returns, and skips the client when that is null. Connect, connection failure and disconnect then
 * call linkUp or linkDown, after the client has seen the event. The other four events return the
 * client's own result, or 0 when there is no client.
 */
#include "scp/scp_link_events.h"

#include "scp/scp_client.h"

namespace SCP {

int32_t ScpLinkEvents::OnConnected(int32_t userId, uint8_t reserved)
{
    if (ScpClient* client = linkClient())
        client->OnConnected(userId, reserved);
    // Runs after the client call and also when there is no client, so the owner learns the link
    // state in every case.
    linkUp();
    return 0;
}

int32_t ScpLinkEvents::OnConnectionFailed(int32_t userId, uint8_t reserved, int32_t reason)
{
    if (ScpClient* client = linkClient())
        client->OnConnectionFailed(userId, reserved, reason);
    linkDown();
    return 0;
}

int32_t ScpLinkEvents::OnDisconnected(int32_t userId, uint8_t reserved)
{
    if (ScpClient* client = linkClient())
        client->OnDisconnected(userId, reserved);
    linkDown();
    return 0;
}

int32_t ScpLinkEvents::OnReserved(int32_t userId, uint8_t reserved, int32_t value)
{
    ScpClient* client = linkClient();
    return client ? client->OnReserved(userId, reserved, value) : 0;
}

int32_t ScpLinkEvents::OnReceive(int32_t userId, uint8_t reserved)
{
    ScpClient* client = linkClient();
    return client ? client->OnReceive(userId, reserved) : 0;
}

int32_t ScpLinkEvents::OnSend(int32_t userId, uint8_t reserved)
{
    ScpClient* client = linkClient();
    return client ? client->OnSend(userId, reserved) : 0;
}

int32_t ScpLinkEvents::OnCommunicationFailed(int32_t userId, uint8_t reserved, int32_t reason)
{
    ScpClient* client = linkClient();
    return client ? client->OnCommunicationFailed(userId, reserved, reason) : 0;
}

} // namespace SCP
